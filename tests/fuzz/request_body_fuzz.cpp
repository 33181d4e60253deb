// The strict reader of JSON request bodies with the body types of the routes: the first
// byte picks the type, the rest is the body. A body is accepted or refused with the HTTP
// layer's own 400 or 422; what is accepted builds its request without any other error and,
// written out, is accepted again as the same value.
#include "api/extract.hpp"
#include "core/app_error.hpp"
#include "core/body_shape.hpp"
#include "core/json.hpp"
#include "fuzz_support.hpp"
#include "services/calibration/request_bodies.hpp"
#include "services/project_store/project_store.hpp"
#include "services/statistics/bodies.hpp"
#include "services/statistics/uncertainty/bootstrap.hpp"
#include "services/statistics/uncertainty/calibration_history.hpp"
#include "services/statistics/uncertainty/ensemble.hpp"
#include "services/statistics/uncertainty/metric_bootstrap.hpp"
#include "services/statistics/uncertainty/performance.hpp"
#include "services/statistics/uncertainty/prediction_intervals.hpp"

#include <cstdlib>
#include <functional>
#include <vector>

namespace {

namespace api = tolvane::api;
namespace body = tolvane::body;

struct BodyType {
  body::Type type;
  std::function<void(const boost::json::value&)> build;  // the request built from the value
};

template <typename Body>
BodyType of() {
  return {body::shape_of<Body>().type(), [](const boost::json::value& v) { (void)body::shape_of<Body>().read(v); }};
}

const std::vector<BodyType>& body_types() {
  namespace cal = tolvane::calibration;
  namespace st = tolvane::statistics;
  namespace un = tolvane::statistics::uncertainty;
  static const std::vector<BodyType> types = {
      of<tolvane::project_store::ProjectCreate>(),   of<cal::CalibrationStart>(), of<cal::SensitivityRequest>(),
      of<cal::ProjectBody>(),         of<st::ValuesBody>(),        of<st::PanelSeriesBody>(),
      of<st::PeaksBody>(),            of<st::FrequencyPanelBody>(), of<st::TrendBody>(),
      of<un::PairMetricBody>(),       of<un::BootstrapBody>(),     of<un::ModelBootstrapBody>(),
      of<un::PredictionBody>(),       of<un::EnsembleBody>(),      of<un::CalibrationSampleBody>(),
      {body::any(), nullptr},         {body::any_object(), nullptr},
  };
  return types;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& type = body_types()[data[0] % body_types().size()];
  api::Request req;
  req.method = "POST";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = std::string(tolvane::fuzz::text_of(data + 1, size - 1));
  boost::json::value value;
  try {
    value = api::json_body(req, type.type);
  } catch (const api::Rejection& r) {
    if (r.status != 400 && r.status != 422) std::abort();
    return 0;
  }
  if (type.build) {
    try {
      type.build(value);
    } catch (const tolvane::AppError&) {
      // A value the reader accepts may still be refused by the request's own checks.
    }
  }
  req.body = tolvane::json::write_compact(value);
  if (api::json_body(req, type.type) != value) std::abort();
  return 0;
}
