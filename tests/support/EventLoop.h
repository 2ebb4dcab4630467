#pragma once

#include <functional>

// Runs the event loop until pred holds or nTimeoutMs has passed; returns whether pred held.
// pred is looked at again after every turn of the loop (at most 10 ms each).
bool WaitFor(const std::function<bool()>& pred, int nTimeoutMs = 5000);

// Runs the event loop for nMs.
void Drain(int nMs = 50);
