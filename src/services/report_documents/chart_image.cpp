// Chart pictures: drawn on a cairo image surface, encoded by libpng with their alpha channel
// (cairo's own PNG writer drops the alpha of an opaque surface).
#include "services/report_documents/chart_image.hpp"

#include "core/app_error.hpp"
#include "core/file_env.hpp"

#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <system_error>

namespace tolvane::report_documents {

namespace {

// Room on the left for the value labels, above for the legend and the value axis' title,
// below for the date labels and the axis title.
constexpr double kPlotLeft = 78;
constexpr double kPlotWidth = 858;
// Picture y grows downwards, so a value fraction of 0 sits at y = 372 and a fraction of 1 at 372 -
// 300 = 72.
constexpr double kPlotBottom = 372;
constexpr double kPlotHeight = 300;
constexpr double kFontSize = 15;
constexpr Colour kGridColour{225, 231, 235};
constexpr Colour kAxisColour{120, 128, 136};
constexpr Colour kTextColour{55, 62, 70};
// Fast enough for many charts per report; the pictures are a few hundred KiB at most.
constexpr int kZlibLevel = 1;

// Lets a unique_ptr give up the surface on every way out of its scope, a throw included.
struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Cairo takes channels from 0 to 1, so a channel of 225 becomes about 0.882.
void set_colour(cairo_t* cr, Colour c) {
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

// The advance width, not the inked width, measured with the context's current font: the face and
// size must be set before the first call.
double text_width(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text.c_str(), &e);
  return e.x_advance;
}

// The point is the left end of the text's baseline, not its top corner.
void show_text(cairo_t* cr, const std::string& text, double x, double y) {
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, text.c_str());
}

// Grid lines at the round values of the value axis, ticks along the other, both axes and
// their titles, and a legend with one swatch per series.
void draw_axes(cairo_t* cr, const Chart& chart) {
  const auto y_ticks = chart.y_ticks();
  const auto x_ticks = chart.x_ticks();
  for (const auto& t : y_ticks) {
    const double y = kPlotBottom - kPlotHeight * t.at;
    cairo_move_to(cr, kPlotLeft, y);
    cairo_line_to(cr, kPlotLeft + kPlotWidth, y);
  }
  // Cairo applies the colour at the stroke, so it may be set after the path is built. The stroke
  // also clears the path, which keeps the grid lines out of the axis stroke below.
  set_colour(cr, kGridColour);
  cairo_set_line_width(cr, 1.0);
  cairo_stroke(cr);
  for (const auto& t : x_ticks) {
    const double x = kPlotLeft + kPlotWidth * t.at;
    cairo_move_to(cr, x, kPlotBottom);
    cairo_line_to(cr, x, kPlotBottom + 6);
  }
  // Joins the path that already holds the ticks, so one stroke draws ticks and axes in the same
  // colour.
  cairo_move_to(cr, kPlotLeft, kPlotBottom - kPlotHeight);
  cairo_line_to(cr, kPlotLeft, kPlotBottom);
  cairo_line_to(cr, kPlotLeft + kPlotWidth, kPlotBottom);
  set_colour(cr, kAxisColour);
  cairo_stroke(cr);

  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, kFontSize);
  set_colour(cr, kTextColour);
  // Labels end 8 units left of the axis. Lowering the baseline by a third of the font size (5)
  // centres the digits roughly on their grid line.
  for (const auto& t : y_ticks)
    show_text(cr, t.label, kPlotLeft - 8 - text_width(cr, t.label), kPlotBottom - kPlotHeight * t.at + kFontSize / 3);
  for (const auto& t : x_ticks) {
    const double w = text_width(cr, t.label);
    // Centred under its tick, but kept 2 units inside the picture at both ends. The clamp needs
    // its bounds in order, so a label may be at most the image width less 4.
    const double x = std::clamp(kPlotLeft + kPlotWidth * t.at - w / 2, 2.0, kChartImageWidth - 2 - w);
    show_text(cr, t.label, x, kPlotBottom + 8 + kFontSize);
  }
  show_text(cr, chart.x_label(), kPlotLeft + (kPlotWidth - text_width(cr, chart.x_label())) / 2, kChartImageHeight - 12);
  show_text(cr, chart.y_label(), 8, kPlotBottom - kPlotHeight - 14);

  // The legend, right-aligned above the plot.
  double x = kPlotLeft + kPlotWidth;
  // Bounds k for both lists, so a series without a colour gets no legend entry.
  const std::size_t n = std::min(chart.series().size(), chart.colours().size());
  // Entries are placed from the right edge leftwards, so walking backwards leaves them in series
  // order when read from the left. A label 100 wide starts at 936 - 100 = 836, its swatch covers
  // 806 to 828, and the next entry ends at 788.
  for (std::size_t k = n; k-- > 0;) {
    const std::string& label = chart.series()[k].label;
    x -= text_width(cr, label);
    set_colour(cr, kTextColour);
    show_text(cr, label, x, 22);
    x -= 30;
    cairo_rectangle(cr, x, 12, 22, 4);
    set_colour(cr, chart.colours()[k]);
    cairo_fill(cr);
    x -= 18;
  }
}

// Runs after draw_axes so that the lines cover the grid; a later series covers an earlier one
// where they cross.
void draw_series(cairo_t* cr, const Chart& chart) {
  const auto segments = chart.segments();
  const auto px = [](float u) { return kPlotLeft + kPlotWidth * static_cast<double>(u); };
  const auto py = [](float v) { return kPlotBottom - kPlotHeight * static_cast<double>(v); };
  cairo_set_line_width(cr, 2.5);
  for (std::size_t k = 0; k < chart.colours().size(); ++k) {
    bool any = false;
    for (const auto& s : segments) {
      if (s.series != k) continue;
      // Each segment starts its own subpath, so a break between two segments stays a gap instead
      // of being bridged.
      cairo_move_to(cr, px(s.x0), py(s.y0));
      cairo_line_to(cr, px(s.x1), py(s.y1));
      any = true;
    }
    // A series without segments added nothing to the path, so there is nothing to stroke.
    if (!any) continue;
    set_colour(cr, chart.colours()[k]);
    cairo_stroke(cr);
  }
}

// Where the encoder's bytes and its error text go.
struct PngSink {
  std::string bytes;
  char message[256] = {};
};

// Libpng requires that its error handler not return. The text is copied first, cut to 255
// characters, because the sink outlives the encoder; the jump then lands at the setjmp in
// encode_rgba.
void on_png_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message);
  png_longjmp(png, 1);
}

// Given so that libpng does not print its warnings to stderr, as its default handler does.
void on_png_warning(png_structp, png_const_charp) {}

// An exception must not travel through libpng's C frames, so a failed append is turned into a
// libpng error.
void on_png_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    sink->bytes.append(reinterpret_cast<const char*>(data), length);
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  // Raised outside the handler: the jump must not leave a live exception behind.
  if (failed) png_error(png, "Out of memory while encoding the chart image.");
}

// The bytes are already in memory. Without a function here libpng would use its own flush, which
// takes the io pointer for a FILE.
void on_png_flush(png_structp) {}

// Cairo's premultiplied native-endian ARGB to straight RGBA.
void unpremultiply_row(const unsigned char* argb, int width, unsigned char* rgba) {
  const auto* pixels = reinterpret_cast<const std::uint32_t*>(argb);
  for (int x = 0; x < width; ++x) {
    const std::uint32_t p = pixels[x];
    const unsigned a = p >> 24;
    unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    // Opaque pixels need no change, and a fully transparent one would divide by zero. Half of a is
    // added to round to nearest: with a = 128 and r = 64, (16320 + 64) / 128 = 128.
    if (a != 0xFF && a != 0) {
      r = (r * 255 + a / 2) / a;
      g = (g * 255 + a / 2) / a;
      b = (b * 255 + a / 2) / a;
    }
    unsigned char* out = rgba + 4 * x;
    out[0] = static_cast<unsigned char>(r);
    out[1] = static_cast<unsigned char>(g);
    out[2] = static_cast<unsigned char>(b);
    out[3] = static_cast<unsigned char>(a);
  }
}

// Holds no object with a destructor: an encoder error jumps back into this frame.
bool encode_rgba(const unsigned char* pixels, int stride, int width, int height, unsigned char* row, PngSink* sink) {
  // The sink is registered twice, here for the error handler and in png_set_write_fn for the
  // output.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, on_png_error, on_png_warning);
  if (!png) {
    std::snprintf(sink->message, sizeof sink->message, "%s", "Could not start the PNG encoder.");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(sink->message, sizeof sink->message, "%s", "Could not start the PNG encoder.");
    return false;
  }
  // Returns zero when first reached and non-zero after an encoder error, whose text is then in the
  // sink. It must precede the calls below, which may raise one; png and info do not change after
  // it, so both are still valid to destroy.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, on_png_write, on_png_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, kZlibLevel);
  // Rows go to the compressor as they are, which spares the work of filtering them.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    // Rows are stepped by cairo's stride, which may be more than four bytes per pixel of width.
    // The one row buffer can be reused because libpng is done with it when png_write_row returns.
    unpremultiply_row(pixels + static_cast<std::ptrdiff_t>(y) * stride, width, row);
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}


}  // namespace

std::string Chart::png() const {
  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kChartImageWidth, kChartImageHeight));
  // Cairo reports a failed creation through the status of the object it returns, not by a null
  // pointer.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw AppError::internal("Could not allocate report chart.");
  {
    std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) throw AppError::internal("Could not allocate report chart.");
    // A new ARGB32 surface is fully transparent; painting it white first gives the chart an opaque
    // background.
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    // Still anti-aliased, with fewer coverage levels: thinned long series zigzag between
    // each stretch's lows and highs, and the finer rasteriser took about twice as long.
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_FAST);
    cairo_set_line_cap(cr.get(), CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(cr.get(), CAIRO_LINE_JOIN_MITER);
    cairo_set_miter_limit(cr.get(), 4.0);
    draw_axes(cr.get(), *this);
    draw_series(cr.get(), *this);
  }
  // Cairo requires a flush before the pixels are read directly, since drawing may still be
  // pending.
  cairo_surface_flush(surface.get());
  const unsigned char* pixels = cairo_image_surface_get_data(surface.get());
  if (!pixels) throw AppError::internal("Could not allocate report chart.");
  PngSink sink;
  // Owned here rather than in encode_rgba, where a jump would skip the vector's destructor.
  std::vector<unsigned char> row(static_cast<std::size_t>(kChartImageWidth) * 4);
  if (!encode_rgba(pixels, cairo_image_surface_get_stride(surface.get()), kChartImageWidth, kChartImageHeight,
                   row.data(), &sink))
    throw AppError::internal(sink.message);
  // A member of a local is not moved implicitly on return, so without the move the whole picture
  // would be copied.
  return std::move(sink.bytes);
}

// Replaces the last extension: "report.html" with n = 0 gives "report.chart0.png" in the same
// folder, and "report" gives the same name.
std::filesystem::path chart_image_path(const std::filesystem::path& target, std::size_t n) {
  std::string name = target.filename().string();
  const auto dot = name.rfind('.');
  name = (dot == std::string::npos ? name + "." : name.substr(0, dot + 1)) + "chart" + std::to_string(n) + ".png";
  return target.parent_path() / name;
}

std::vector<ChartImage> write_chart_images(files::Env& env, const Document& document,
                                           const std::filesystem::path& target) {
  std::vector<ChartImage> images;
  try {
    for (const auto& section : document.sections)
      for (const auto& block : section.blocks) {
        const auto* chart = std::get_if<Chart>(&block.content);
        if (!chart) continue;
        // Numbered by the pictures written so far, so the count runs on across sections and blocks
        // of other kinds use up no number.
        const auto path = chart_image_path(target, images.size());
        env.write(path, chart->png(), files::Flush::None);
        // Listed only once its write has returned, so the list names finished pictures.
        images.push_back({chart->title(), chart->legend() + "\n" + chart->caption(), path});
      }
  } catch (...) {
    // The caller gets no list when this throws, so the pictures already written are removed here
    // before the error goes on.
    remove_chart_images(env, images);
    throw;
  }
  return images;
}

void remove_chart_images(files::Env& env, const std::vector<ChartImage>& images) {
  for (const auto& image : images) env.try_remove(image.path);
}

}  // namespace tolvane::report_documents
