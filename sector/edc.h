// The EDC register update: the CRC of the disc format (polynomial
// x^32+x^31+x^16+x^15+x^4+x^3+x+1, fed least significant bit first, register
// starting at the value passed in, nothing added at the end).
//
// Two ways to compute it, with the same result for every input:
//  - edc_update_table: sixteen bytes per step with precomputed tables; runs
//    on every processor.
//  - edc_update_fold: folds 64 bytes per step with the 128-bit carry-less
//    multiply instruction; only where edc_fold_available() says the
//    processor has it.
//  - edc_update_wide_fold: the same with 256-bit registers, 128 bytes per
//    step; only where edc_wide_fold_available() says so.
// edc_update picks the fastest one the processor can run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sector {

using EdcFunction = uint32_t (*)(uint32_t reg, const uint8_t* p, std::size_t n);

uint32_t edc_update(uint32_t reg, const uint8_t* p, std::size_t n);

uint32_t edc_update_table(uint32_t reg, const uint8_t* p, std::size_t n);

bool edc_fold_available();
// Call only when edc_fold_available() is true.
uint32_t edc_update_fold(uint32_t reg, const uint8_t* p, std::size_t n);

bool edc_wide_fold_available();
// Call only when edc_wide_fold_available() is true.
uint32_t edc_update_wide_fold(uint32_t reg, const uint8_t* p, std::size_t n);

}  // namespace sector
