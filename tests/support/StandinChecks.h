// The stand-in framework's record of caller mistakes it refused (a lock
// left on a freed block, a release of a dead handle, ...), for tests.
#pragma once

#include <string>

// Violations recorded since the start or the last clear.
long StandinViolationCount();
// Them, one per line ("qelHeapFree(0x1234): block still locked").
std::string DescribeStandinViolations();
// Forgets them.
void ClearStandinViolations();

// Fails the running test when the framework recorded any, naming them, and
// clears the record. Every fixture's TearDown ends with it.
void ExpectNoStandinViolations();
