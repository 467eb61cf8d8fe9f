#pragma once

// Which processor path the program takes: the vector units built for AVX2 or AVX-512 by target
// attributes are entered only where these say so. The path is the best the processor (and its
// system) runs, unless the environment variable QUORVEL_CPU names a lower one:
//   portable     no vector unit at all, the path of any processor of the family (and of others)
//   avx2         the 256-bit units, as on most desktop and laptop processors in use
//   avx512vbmi   the 512-bit units too (the best a processor can have today)
// Read once, at the first call; a value the processor cannot run (or one we do not know) gives the
// best path it can. Tests and benchmarks run each path of the machine by setting the variable.

// Ordered: each path runs the units of the ones before it.
enum class TCpuPath {
    Portable,
    Avx2,
    Avx512Vbmi,
};

// The path in force (QUORVEL_CPU within what the processor runs).
TCpuPath CpuPath();
// The best path the processor runs, whatever QUORVEL_CPU says.
TCpuPath CpuBestPath();
// What a value of QUORVEL_CPU (nullptr where unset) chooses on a processor whose best path is best.
TCpuPath CpuPathChosen(const char* value, TCpuPath best);
// The name QUORVEL_CPU gives the path ("portable", "avx2", "avx512vbmi").
const char* CpuPathName(TCpuPath path);

// 256-bit integer vectors (AVX2), on the path in force.
bool CpuHasAvx2();
// 512-bit vectors with byte lanes and byte permutes (AVX-512 F, BW and VBMI), on the path in force.
bool CpuHasAvx512Vbmi();
