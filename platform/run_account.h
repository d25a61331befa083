// The account of a run that a script can read: a record of the program's
// own, which its logic fills while it runs and hands over once, when the run
// ends however it ends. The platform knows no program's record: the host
// writes it as JSON to the file of --json through the writer the program's
// entry file gives it; without that option, and in the tests, it is only
// kept.
#pragma once

#include <any>
#include <utility>

namespace pc {

class RunAccount {
 public:
  virtual ~RunAccount() = default;
  // The account of the run, given once as the run ends.
  virtual void Give(std::any record) = 0;
};

// Keeps the last account given (tests, and runs without --json).
class KeptRunAccount : public RunAccount {
 public:
  void Give(std::any record) override { kept = std::move(record); }
  // The record kept, when one of that type was given; null otherwise.
  template <typename Record>
  const Record* Kept() const {
    return std::any_cast<Record>(&kept);
  }
  std::any kept;
};

}  // namespace pc
