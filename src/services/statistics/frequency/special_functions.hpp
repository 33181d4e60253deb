#pragma once
// The special functions of the flood-frequency distributions, each written out as its
// published approximation so that fitted levels come out the same everywhere.
namespace tolvane::statistics::frequency {

// Regularized lower incomplete gamma P(a, x): series below a + 1, continued fraction above,
// and Boost.Math's where these do not converge (shapes of some ten thousand and more).
double gamma_p(double a, double x);
// Whether the series and the continued fraction converge for this shape even at x = a + 1,
// where they converge slowest.
bool gamma_p_expands(double a);
// ln Gamma(x): Lanczos (g = 7, nine coefficients), with reflection below 0.5.
double ln_gamma(double x);
// Standard normal distribution function through P(1/2, z^2/2).
double normal_cdf(double z);
// Acklam's rational approximation of the standard normal quantile, unrefined, 0 < p < 1.
double acklam_normal_quantile(double p);
// Standard normal quantile: Acklam's approximation with one Halley step.
double normal_quantile(double p);

}  // namespace tolvane::statistics::frequency
