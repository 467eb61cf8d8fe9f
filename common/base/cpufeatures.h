#pragma once

// What the processor (and its system) runs beyond the oldest processor we build for, asked once.
// Units built for these by target attributes are entered only where these say so. False on
// processors of other families.

// 256-bit integer vectors (AVX2).
bool CpuHasAvx2();
// 512-bit vectors with byte lanes and byte permutes (AVX-512 F, BW and VBMI).
bool CpuHasAvx512Vbmi();
