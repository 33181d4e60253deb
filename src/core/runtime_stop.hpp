#pragma once
// The program's stop as long steps see it: once the program begins to stop, a step that
// would run on for a while ends at its next stop point instead of holding up the exit.
// Kept apart from the runtime so that services can check it without the Asio headers.
namespace tolvane::runtime_stop {

// Marks the program as stopping; nothing undoes it.
void begin() noexcept;
bool begun() noexcept;
// A stop point: throws AppError once the program has begun to stop.
void check();

// The stop point of a loop of many short steps, checked at every 16384th step so that it
// costs nothing beside them.
class Steps {
 public:
  void next() {
    if ((++count_ & 0x3FFF) == 0) check();
  }

 private:
  unsigned count_ = 0;
};

}  // namespace tolvane::runtime_stop
