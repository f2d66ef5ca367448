// What a piece of work done on a thread of its own would do to the run (its
// writes, its counts, its entries in the tables) kept as steps, for the run
// to take in turn: the disks are asked side by side, and what each one does
// to the run still happens in their order, on the run's own thread.
#pragma once

#include <functional>
#include <vector>

using turn_steps = std::vector<std::function<void()>>;

// Runs `step` at once, or keeps it when this thread keeps its steps.
void in_turn(std::function<void()> step);

// Whether this thread keeps its steps.
bool keeping_steps();

// While it lives, in_turn() on this thread adds to `steps` instead of
// running them.
class keep_steps {
public:
    explicit keep_steps(turn_steps& steps);
    ~keep_steps();
    keep_steps(const keep_steps&) = delete;
    keep_steps& operator=(const keep_steps&) = delete;

private:
    turn_steps* previous_;
};
