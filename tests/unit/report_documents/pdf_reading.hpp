#pragma once
// Reads back what the PDF writer drew: the objects of a file, and the text lines and
// stroked lines of a content stream with their positions, fonts and gray levels.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace tolvane::testing::pdf_reading {

struct TextDraw {
  std::string font;   // "F1" or "F2"
  float size = 0;
  float x = 0;
  float y = 0;
  float gray = 0;
  std::string bytes;  // the shown string, unescaped (WinAnsi)
};

struct LineDraw {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float width = 0;
  std::string stroke;  // "0.8 G" or "0.165 0.471 0.839 RG": the operands and operator
};

struct Content {
  std::vector<TextDraw> texts;
  std::vector<LineDraw> lines;
};

// "N 0 obj ... endobj" bodies by object number; a stream object's body is its data.
inline std::map<int, std::string> objects(const std::string& file) {
  std::map<int, std::string> out;
  std::size_t at = 0;
  while ((at = file.find(" 0 obj\n", at)) != std::string::npos) {
    std::size_t start = file.rfind('\n', at) + 1;
    const int number = std::atoi(file.c_str() + start);
    const std::size_t body = at + 7;
    const std::size_t end = file.find("\nendobj\n", body);
    std::string text = file.substr(body, end - body);
    const auto s = text.find("stream\n");
    if (s != std::string::npos) text = text.substr(s + 7, text.rfind("\nendstream") - s - 7);
    out[number] = text;
    at = end;
  }
  return out;
}

inline Content read_content(const std::string& stream) {
  Content c;
  std::vector<std::string> operands;
  std::string font;
  float size = 0, x = 0, y = 0, gray = 0, width = 0;
  std::string stroke;
  std::vector<LineDraw> path;
  std::string shown;
  for (std::size_t i = 0; i < stream.size();) {
    const char ch = stream[i];
    if (ch == ' ' || ch == '\n') {
      ++i;
    } else if (ch == '(') {
      std::string s;
      for (++i; stream[i] != ')'; ++i) {
        if (stream[i] == '\\') {
          ++i;
          s += stream[i] == 'n' ? '\n' : stream[i] == 'r' ? '\r' : stream[i];
        } else {
          s += stream[i];
        }
      }
      ++i;
      shown = s;
    } else {
      const std::size_t end = stream.find_first_of(" \n", i);
      const std::string token = stream.substr(i, end - i);
      i = end;
      const char first = token[0];
      if (first == '/' || first == '-' || first == '.' || (first >= '0' && first <= '9')) {
        operands.push_back(token);
        continue;
      }
      const auto num = [&](std::size_t k) { return std::strtof(operands[k].c_str(), nullptr); };
      if (token == "g") gray = num(0);
      if (token == "Tf") font = operands[0].substr(1), size = num(1);
      if (token == "Td") x = num(0), y = num(1);
      if (token == "Tj") c.texts.push_back({font, size, x, y, gray, shown});
      if (token == "w") width = num(0);
      if (token == "G") stroke = operands[0] + " G";
      if (token == "RG") stroke = operands[0] + " " + operands[1] + " " + operands[2] + " RG";
      if (token == "m") path.push_back({num(0), num(1), 0, 0, width, stroke});
      if (token == "l") path.back().x1 = num(0), path.back().y1 = num(1);
      if (token == "S") {
        for (auto& l : path) c.lines.push_back(l);
        path.clear();
      }
      operands.clear();
    }
  }
  return c;
}

}  // namespace tolvane::testing::pdf_reading
