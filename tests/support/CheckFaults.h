#pragma once

namespace vardenix::test {

// Puts the faults of VARDENIX_TEST_WORKER_FAULT into every checking process
// this program starts or forks from now on (see CheckFaults.cpp).
void installCheckFaults();

} // namespace vardenix::test
