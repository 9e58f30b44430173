// Test support: loopback ports for the servers the tests start.
#ifndef KESTRUN_TESTS_SUPPORT_LOOPBACK_H_
#define KESTRUN_TESTS_SUPPORT_LOOPBACK_H_

#include <cstdint>

namespace kestrun_test {

// A TCP port on 127.0.0.1 that nothing listens on now (the kernel's choice),
// or 0 when none can be had.
uint16_t FreeLoopbackPort();

// Whether something accepts connections on 127.0.0.1:`port`.
bool LoopbackAccepts(uint16_t port);

}  // namespace kestrun_test

#endif  // KESTRUN_TESTS_SUPPORT_LOOPBACK_H_
