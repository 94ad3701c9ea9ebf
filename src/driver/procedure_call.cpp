#include "driver/procedure_call.h"

namespace velmo {

#if defined(__i386__)

// The vendor documents neither convention. A cdecl procedure leaves its
// arguments on the stack, a stdcall one pops them itself; saving esp in esi
// (preserved by both) and restoring it afterwards is right for either. The
// arguments are copied below a 16-byte aligned stack pointer because the
// System V i386 ABI expects that at every call.
Word callProcedure(platform::ProcAddress procedure, const Word* args, std::size_t count) {
  struct Frame {
    platform::ProcAddress procedure;
    const Word* args;
    std::size_t count;
  } frame{procedure, args, count};
  Word result;
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "movl 8(%[frame]), %%ecx\n\t"
      "leal 0(,%%ecx,4), %%edx\n\t"
      "subl %%edx, %%esp\n\t"
      "andl $-16, %%esp\n\t"
      "movl 4(%[frame]), %%edx\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "movl -4(%%edx,%%ecx,4), %%eax\n\t"
      "movl %%eax, -4(%%esp,%%ecx,4)\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "call *(%[frame])\n\t"
      "movl %%esi, %%esp\n\t"
      : "=&a"(result)
      : [frame] "r"(&frame)
      : "ecx", "edx", "esi", "memory", "cc");
  return result;
}

#else

// One calling convention per target here: a plain call through a pointer of
// the right arity. Words the procedure declares narrower are read from the
// low bits, as the ABI passes them.
Word callProcedure(platform::ProcAddress procedure, const Word* a, std::size_t count) {
  switch (count) {
    case 0:
      return reinterpret_cast<Word (*)()>(procedure)();
    case 1:
      return reinterpret_cast<Word (*)(Word)>(procedure)(a[0]);
    case 2:
      return reinterpret_cast<Word (*)(Word, Word)>(procedure)(a[0], a[1]);
    case 3:
      return reinterpret_cast<Word (*)(Word, Word, Word)>(procedure)(a[0], a[1], a[2]);
    case 4:
      return reinterpret_cast<Word (*)(Word, Word, Word, Word)>(procedure)(a[0], a[1], a[2], a[3]);
    case 5:
      return reinterpret_cast<Word (*)(Word, Word, Word, Word, Word)>(procedure)(a[0], a[1], a[2], a[3], a[4]);
    default:
      return reinterpret_cast<Word (*)(Word, Word, Word, Word, Word, Word)>(procedure)(a[0], a[1], a[2], a[3], a[4],
                                                                                    a[5]);
  }
}

#endif

}  // namespace velmo
