#include "services/statistics/natural_logs.hpp"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>

// The C library's four-lane logarithm (libmvec, the x86-64 vector function ABI), which
// takes and gives its lanes in one AVX register.
extern "C" __attribute__((target("avx2,fma"))) __m256d _ZGVdN4v_log(__m256d);
#endif

namespace tolvane::statistics {

namespace {

#if defined(__x86_64__)
bool has_vector_log() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}

__attribute__((target("avx2,fma"))) void four_at_a_time(const double* in, double* out, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, _ZGVdN4v_log(_mm256_loadu_pd(in + i)));
  if (i == n) return;
  // The last few go through the same function, padded with ones: a value's logarithm is
  // then the same wherever it stands.
  alignas(32) double tail[4] = {1.0, 1.0, 1.0, 1.0};
  for (std::size_t k = 0; i + k < n; ++k) tail[k] = in[i + k];
  _mm256_store_pd(tail, _ZGVdN4v_log(_mm256_load_pd(tail)));
  for (std::size_t k = 0; i + k < n; ++k) out[i + k] = tail[k];
}
#endif

}  // namespace

void natural_logs(const double* in, double* out, std::size_t n) {
#if defined(__x86_64__)
  if (has_vector_log()) {
    four_at_a_time(in, out, n);
    return;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) out[i] = std::log(in[i]);
}

}  // namespace tolvane::statistics
