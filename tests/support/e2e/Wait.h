#pragma once

// Waiting in the end-to-end tests: the event loop runs while a condition is looked at again.

#include <functional>

namespace e2e {

// Seconds on this test's monotonic clock, from its first use; one clock for the test and the
// harness (a signal's start time, a key's time).
double Now();

// Runs the event loop for nMs.
void Pump(int nMs);

// Looks at pred every nPollMs (the event loop runs in between) until it holds or nTimeoutMs have
// passed; returns whether it held.
bool WaitFor(const std::function<bool()>& pred, int nTimeoutMs, int nPollMs = 50);

} // namespace e2e
