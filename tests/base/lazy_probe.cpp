// The library behind the tests' stub group (lazy_probe.hpp).
#include "lazy_probe.hpp"

#include <cstdarg>
#include <initializer_list>

namespace {

using vexlo::test::bits;
using vexlo::test::checksum_step;

bool aligned_at_load = false;

// Loading runs this, as any library's start-up code may run what it likes: it wipes every
// register an argument travels in, so a stub that didn't keep one hands its function garbage.
__attribute__((constructor)) void on_load() {
    aligned_at_load = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) % 16 == 0;
    asm volatile("movq $-1, %%rdi\n movq $-1, %%rsi\n movq $-1, %%rdx\n movq $-1, %%rcx\n"
                 "movq $-1, %%r8\n movq $-1, %%r9\n xorl %%eax, %%eax\n"
                 "pcmpeqd %%xmm0, %%xmm0\n pcmpeqd %%xmm1, %%xmm1\n pcmpeqd %%xmm2, %%xmm2\n"
                 "pcmpeqd %%xmm3, %%xmm3\n pcmpeqd %%xmm4, %%xmm4\n pcmpeqd %%xmm5, %%xmm5\n"
                 "pcmpeqd %%xmm6, %%xmm6\n pcmpeqd %%xmm7, %%xmm7\n" ::
                     : "rax", "rdi", "rsi", "rdx", "rcx", "r8", "r9", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4",
                       "xmm5", "xmm6", "xmm7");
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) std::uint64_t
probe_mixed(int a, double b, long c, float d, short e, double f, unsigned g, double h, std::int64_t i,
            float j, char k, double l, double m, std::uint8_t n, double o, double p) {
    std::uint64_t sum = 0;
    for (const std::uint64_t value : {bits(a), bits(b), bits(c), bits(d), bits(e), bits(f), bits(g), bits(h),
                                      bits(i), bits(j), bits(k), bits(l), bits(m), bits(n), bits(o), bits(p)})
        sum = checksum_step(sum, value);
    return sum;
}

// At a multiple of 256: a stub that handed on its binder's answer (this address) in %rax instead
// of the caller's count would say 0, and the digits in registers would be lost.
__attribute__((visibility("default"), aligned(256))) double probe_digits(int count, ...) {
    va_list digits;
    va_start(digits, count);
    double number = 0;
    for (int n = 0; n < count; ++n)
        number = number * 16 + va_arg(digits, double);
    va_end(digits);
    return number;
}

__attribute__((visibility("default"))) int probe_misaligned() {
    const bool aligned_now = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) % 16 == 0;
    return (aligned_at_load ? 0 : 1) | (aligned_now ? 0 : 2);
}
}
