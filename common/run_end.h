// How a step leaves a run: the run goes on, or it has ended, for one of the
// program's own reasons with what that reason carries (the verdict of a
// finished run, the result of a failed I/O). Every step that may end a run
// returns one, and its caller must look at it. Each program derives its exit
// code from the end in one pure function of its own.
#pragma once

namespace common {

template <typename Reason>
class [[nodiscard]] RunEnd {
 public:
  // The run goes on.
  constexpr RunEnd() = default;
  static constexpr RunEnd Go() { return RunEnd(); }
  // The run has ended for the reason.
  constexpr RunEnd(Reason reason, int detail = 0)
      : ended_(true), reason_(reason), detail_(detail) {}

  constexpr bool ended() const { return ended_; }
  constexpr Reason reason() const { return reason_; }
  constexpr int detail() const { return detail_; }

  friend constexpr bool operator==(const RunEnd&, const RunEnd&) = default;

 private:
  bool ended_ = false;
  Reason reason_{};
  int detail_ = 0;
};

}  // namespace common
