// Draws the user manual (plain text with "# " headings) as an A4 PDF with cairo.
#include <cairo-pdf.h>
#include <cairo.h>

#include <fstream>
#include <iostream>
#include <string>

// Exits with 2 for wrong arguments and 1 when the text cannot be opened or the PDF cannot be
// written.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_manual manual.txt out.pdf\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  const double width = 595.0, height = 842.0, margin = 56.0;
  cairo_surface_t* surface = cairo_pdf_surface_create(argv[2], width, height);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, "Tolvane User Manual");
  cairo_t* cr = cairo_create(surface);
  double y = margin;
  std::string line;
  while (std::getline(in, line)) {
    bool heading = line.rfind("# ", 0) == 0;
    double size = heading ? 16.0 : 10.5;
    double advance = heading ? 28.0 : 15.0;
    // Tested before drawing, so no baseline falls below 786 (842 - 56): a page of body lines holds
    // 48, the last at 776.
    if (y + advance > height - margin) {
      cairo_show_page(cr);
      y = margin;
    }
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           heading ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    y += advance;
    cairo_move_to(cr, margin, y);
    cairo_show_text(cr, heading ? line.c_str() + 2 : line.c_str());
  }
  // Emits the last page, which the loop leaves open; an empty text gives one blank page.
  cairo_show_page(cr);
  cairo_destroy(cr);
  // Finishing writes out the rest of the file, so the status is read only afterwards.
  cairo_surface_finish(surface);
  bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok ? 0 : 1;
}
