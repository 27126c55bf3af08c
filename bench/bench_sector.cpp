// Cost of completing one raw sector: every sector of an image passes
// through do_encode_L2, Form 2 for the MPEG tracks, Form 1 for the file
// system, so its rate bounds the rate of the whole image builder.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <random>

#include "sector/edc.h"
#include "sector/edc_ecc.h"

namespace {

std::array<uint8_t, sector::kSectorSize> random_sector() {
  std::array<uint8_t, sector::kSectorSize> s{};
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : s) b = static_cast<uint8_t>(byte(rng));
  return s;
}

void encode(benchmark::State& state, int type) {
  auto s = random_sector();
  uint32_t address = 150;
  for (auto _ : state) {
    sector::do_encode_L2(s.data(), type, address++);
    benchmark::DoNotOptimize(s.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * sector::kSectorSize);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_EncodeForm1(benchmark::State& state) {
  encode(state, sector::kMode2Form1);
}
void BM_EncodeForm2(benchmark::State& state) {
  encode(state, sector::kMode2Form2);
}
void BM_EncodeMode0(benchmark::State& state) {
  encode(state, sector::kMode0);
}

// The EDC of one Form 2 sector (subheader, user data) in each way the
// processor can run.
void edc(benchmark::State& state, sector::EdcFunction update, bool available) {
  if (!available) {
    state.SkipWithError("not available on this processor");
    return;
  }
  const auto s = random_sector();
  constexpr auto size =
      static_cast<std::size_t>(sector::kForm2EdcOffset - sector::kSubheaderOffset);
  for (auto _ : state) {
    benchmark::DoNotOptimize(update(0, s.data() + sector::kSubheaderOffset, size));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}

void BM_EdcTable(benchmark::State& state) {
  edc(state, sector::edc_update_table, true);
}
void BM_EdcFold(benchmark::State& state) {
  edc(state, sector::edc_update_fold, sector::edc_fold_available());
}
void BM_EdcWideFold(benchmark::State& state) {
  edc(state, sector::edc_update_wide_fold, sector::edc_wide_fold_available());
}

}  // namespace

BENCHMARK(BM_EdcTable);
BENCHMARK(BM_EdcFold);
BENCHMARK(BM_EdcWideFold);
BENCHMARK(BM_EncodeForm1);
BENCHMARK(BM_EncodeForm2);
BENCHMARK(BM_EncodeMode0);
