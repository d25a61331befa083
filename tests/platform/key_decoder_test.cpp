/*
 * Checks how HostKeyboard turns the bytes of a descriptor into key codes, first over a pipe and
 * then over a pseudo-terminal. The pipe tests pass bytes through nearly as they stand, while the
 * terminal test expects escape sequences to come out as two reads, 0 and then a second code. Input
 * typed at the terminal is read only after WaitForKey has seen it arrive. The terminal test also
 * compares the termios settings before, during and after the keyboard's life.
 */
#include "platform/host/terminal/key_decoder.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/terminal_test_support.h"

namespace {

using pc::HostKeyboard;
using terminal_test::Pipe;
using terminal_test::Pty;

// Polls up to 1000 times, 5 ms apart, so input that never arrives fails the caller's assertion
// after about five seconds.
bool WaitForKey(HostKeyboard& keyboard) {
  for (int i = 0; i < 1000; ++i) {
    if (keyboard.KeyWaiting()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::vector<int> ReadKeys(HostKeyboard& keyboard, int count) {
  std::vector<int> keys;
  for (int i = 0; i < count; ++i) keys.push_back(keyboard.ReadKey());
  return keys;
}

TEST(HostKeyboardTest, PipedInputInOrderLineEndsAreEnter) {
  Pipe input;
  // The length is given because the text holds a zero byte, at which a plain literal would end.
  input.Send(std::string("ab\r\ncd\nx\r\0S\x1b[3~", 15));
  input.CloseWrite();
  HostKeyboard keyboard(input.read);
  EXPECT_FALSE(keyboard.IsTerminal());
  EXPECT_TRUE(keyboard.KeyWaiting());
  keyboard.DiscardWaiting();  // piped input is never thrown away
  // The 15 bytes make 14 keys, since CR LF counts once; the fifteenth read is the 27 that stands
  // for ended input. The escape sequence stays four separate keys here, unlike at a terminal.
  EXPECT_EQ(ReadKeys(keyboard, 15),
            (std::vector<int>{'a', 'b', 13, 'c', 'd', 13, 'x', 13, 0, 'S', 27, '[', '3', '~', 27}));
  EXPECT_TRUE(keyboard.AtEnd());
  EXPECT_FALSE(keyboard.KeyWaiting());
  EXPECT_EQ(keyboard.ReadKey(), 27);
  EXPECT_EQ(keyboard.ReadKey(), 27);
}

TEST(HostKeyboardTest, LineFeedAfterReturnIsNoKey) {
  Pipe input;
  input.Send("y\r");
  HostKeyboard keyboard(input.read);
  EXPECT_EQ(keyboard.ReadKey(), 'y');
  EXPECT_EQ(keyboard.ReadKey(), 13);
  EXPECT_FALSE(keyboard.AtEnd());
  EXPECT_FALSE(keyboard.KeyWaiting());
  input.Send("\n");
  input.CloseWrite();
  // Only the rest of the CR LF pair was left: no key waits, input has ended.
  EXPECT_FALSE(keyboard.KeyWaiting());
  EXPECT_TRUE(keyboard.AtEnd());
  EXPECT_EQ(keyboard.ReadKey(), 27);
}

TEST(HostKeyboardTest, TerminalRawModeKeysAndRestore) {
  Pty pty;
  ASSERT_FALSE(pty.slaveName.empty());
  int slave = pty.OpenSlave();
  ASSERT_GE(slave, 0);
  struct termios before {};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  {
    HostKeyboard keyboard(slave);
    ASSERT_TRUE(keyboard.IsTerminal());
    struct termios raw {};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u);
    EXPECT_EQ(raw.c_iflag & ICRNL, 0u);
    EXPECT_FALSE(keyboard.KeyWaiting());

    struct Case {
      std::string typed;
      std::vector<int> keys;
    };
    // Both the ESC [ and ESC O forms are understood. The Ctrl modifier in 1;5C is dropped, leaving
    // plain Right (77), and the unknown 99~ is swallowed whole as 0, 0 so its tail is not taken
    // for typed keys.
    const Case cases[] = {
        {"\x1b[3~", {0, 83}}, {"\x1b[A", {0, 72}}, {"\x1bOB", {0, 80}},    {"\x1b[1;5C", {0, 77}},
        {"\x1b[H", {0, 71}},  {"\x1bOP", {0, 59}}, {"\x1b[24~", {0, 134}}, {"\x1b[99~", {0, 0}},
        {"\x1b[[A", {0, 59}}, {"\r", {13}},        {"\n", {13}},           {"\x7f", {8}},
        {"\x1bx", {27, 'x'}}, {"q", {'q'}},
    };
    for (const Case& c : cases) {
      pty.Type(c.typed);
      ASSERT_TRUE(WaitForKey(keyboard)) << c.typed;
      EXPECT_EQ(ReadKeys(keyboard, static_cast<int>(c.keys.size())), c.keys) << c.typed.substr(1);
      // A key left over here would mean the sequence was only partly consumed, and it would spoil
      // the next case.
      EXPECT_FALSE(keyboard.KeyWaiting()) << c.typed.substr(1);
    }
    // A lone Esc, with nothing after it, is Esc.
    pty.Type("\x1b");
    ASSERT_TRUE(WaitForKey(keyboard));
    EXPECT_EQ(keyboard.ReadKey(), 27);

    // Keys typed ahead can be thrown away.
    pty.Type("abc");
    ASSERT_TRUE(WaitForKey(keyboard));
    keyboard.DiscardWaiting();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(keyboard.KeyWaiting());

    // With the break check off Ctrl-C is an ordinary key.
    keyboard.SetBreakCheck(false);
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_cc[VINTR], _POSIX_VDISABLE);
    pty.Type("\x03");
    ASSERT_TRUE(WaitForKey(keyboard));
    EXPECT_EQ(keyboard.ReadKey(), 3);
    keyboard.SetBreakCheck(true);
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_cc[VINTR], before.c_cc[VINTR]);
  }
  // The keyboard was destroyed at the end of the block above, which must restore the settings yet
  // leave the descriptor open, as it is still used here.
  struct termios after {};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  close(slave);
}

}  // namespace
