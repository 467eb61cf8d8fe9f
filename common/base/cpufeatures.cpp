/*
 * Finds the widest vector path the processor runs, lets QUORVEL_CPU lower it, and keeps the answer
 * in a function-local static. CpuHasAvx2 and CpuHasAvx512Vbmi compare against that answer with >=,
 * so they rest on the order of the enumerators in TCpuPath.
 */
#include "common/base/cpufeatures.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

TCpuPath CpuBestPath() {
#if defined(__x86_64__) || defined(__i386__)
    static const TCpuPath best = [] {
        __builtin_cpu_init();
        // A processor with AVX-512 F and BW but no VBMI falls through to the AVX2 test below.
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx2"))
            return TCpuPath::Avx512Vbmi;
        return __builtin_cpu_supports("avx2") ? TCpuPath::Avx2 : TCpuPath::Portable;
    }();
    return best;
#else
    return TCpuPath::Portable;
#endif
}

TCpuPath CpuPathChosen(const char* value, TCpuPath best) {
    if (value == nullptr)
        return best;
    for (const TCpuPath path : {TCpuPath::Portable, TCpuPath::Avx2, TCpuPath::Avx512Vbmi}) {
        // Names compare exactly, and a match can lower the path but not raise it: with best at
        // Avx2, "avx512vbmi" still gives Avx2.
        if (std::strcmp(value, CpuPathName(path)) == 0)
            return path < best ? path : best;
    }
    return best;
}

const char* CpuPathName(TCpuPath path) {
    switch (path) {
    case TCpuPath::Portable:
        return "portable";
    case TCpuPath::Avx2:
        return "avx2";
    case TCpuPath::Avx512Vbmi:
        return "avx512vbmi";
    }
    return "portable";
}

TCpuPath CpuPath() {
    // Once: every unit chooses by the same answer for the life of the process.
    static const TCpuPath path = CpuPathChosen(std::getenv("QUORVEL_CPU"), CpuBestPath());
    return path;
}

bool CpuHasAvx2() {
    return CpuPath() >= TCpuPath::Avx2;
}

bool CpuHasAvx512Vbmi() {
    return CpuPath() >= TCpuPath::Avx512Vbmi;
}
