/*
 * Steps run at once unless a keep_steps lives on the calling thread; its destructor restores the
 * earlier list, so scopes nest.
 */
#include "in_turn.h"

namespace {
thread_local turn_steps* kept = nullptr;
}

void in_turn(std::function<void()> step)
{
    if (kept != nullptr)
        kept->push_back(std::move(step));
    else
        step();
}

bool keeping_steps() { return kept != nullptr; }

keep_steps::keep_steps(turn_steps& steps) : previous_(kept) { kept = &steps; }

keep_steps::~keep_steps() { kept = previous_; }
