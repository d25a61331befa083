// What the terminal tests share: a pipe, a pseudo-terminal, and the screen
// model drawn by a renderer into a pipe.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/host/terminal/host_screen.h"
#include "platform/text_screen.h"

namespace terminal_test {

// A pipe whose read end a keyboard reads.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (pipe(fds) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    CloseWrite();
    if (read >= 0) close(read);
  }
  void Send(const std::string& bytes) const {
    ASSERT_EQ(::write(write, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
  // Everything written so far, once the write side is closed.
  std::string Drain() {
    CloseWrite();
    std::string out;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(read, buffer, sizeof buffer)) > 0) out.append(buffer, got);
    return out;
  }
};

// A pseudo-terminal: the test types on the master side.
struct Pty {
  int master = -1;
  std::string slaveName;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slaveName = ptsname(master);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  int OpenSlave(bool controlling = false) const {
    return open(slaveName.c_str(), O_RDWR | (controlling ? 0 : O_NOCTTY));
  }
  void Type(const std::string& bytes) const {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

// The screen model drawn by a renderer into a pipe.
struct DrawnScreen {
  Pipe output;
  std::unique_ptr<pc::ScreenRenderer> renderer;
  pc::TextScreen screen;
  explicit DrawnScreen(bool terminal) {
    renderer = pc::MakeScreenRenderer(output.write, terminal);
    screen.SetRenderer(renderer.get());
  }
  std::string Finish() {
    screen.SetRenderer(nullptr);
    renderer.reset();
    return output.Drain();
  }
};

}  // namespace terminal_test
