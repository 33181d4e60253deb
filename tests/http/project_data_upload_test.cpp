// Reading an upload: the file part among the form fields, and the fields read as counts,
// flags, integers, JSON maps and decoded text, seen through the routes that use them.
#include "support/data_routes.hpp"

namespace tolvane::testing {
namespace {

using UploadReading = DataRoutes;

// Three lines before the header, so that the columns show how many were skipped.
const std::string kPrefixed = "h0,v0\nh1,v1\nh2,v2\ndate,flow\n2020-01-01,1.5\n2020-01-02,2.5\n";

// A refused request has no "columns" to read, so it gives "status 400" or the like. The comparison
// then fails with a readable text instead of an exception from at().
std::string columns_of(const HttpResponse& r) {
  return r.status == 200 ? json::write_compact(r.json().at("columns")) : "status " + std::to_string(r.status);
}

TEST_F(UploadReading, PartOrderDoesNotMatterAndNamelessPartsAreRefused) {
  // The same two parts in both orders. If skiprows were heeded only when it came before the file,
  // file_first would show h0 and v0 as its columns.
  auto file_first = upload("/parse-preview", {file_part("f.csv", kPrefixed), text_part("skiprows", "3")});
  auto file_last = upload("/parse-preview", {text_part("skiprows", "3"), file_part("f.csv", kPrefixed)});
  EXPECT_EQ(columns_of(file_first), R"(["date","flow"])");
  EXPECT_EQ(file_first.body, file_last.body);
  // A part the form does not name would be read nowhere: said, not passed over.
  for (const auto& nameless : {FormPart{std::nullopt, "unread", "x.csv", {}}, FormPart{"", "unread", {}, {}}}) {
    // The two nameless parts differ: the first has no name at all but does have a file name, the
    // second has an empty name and no file name. Each is sent beside a complete form, so nothing
    // else can be the cause of the refusal.
    auto with_nameless =
        upload("/parse-preview", {nameless, file_part("f.csv", kPrefixed), text_part("skiprows", "3")});
    EXPECT_EQ(with_nameless.status, 400) << with_nameless.body;
    EXPECT_TRUE(detail_of(with_nameless).starts_with("A part of the form has no name")) << with_nameless.body;
  }
}

TEST_F(UploadReading, TheFilePartIsExactlyOnePartNamedFile) {
  // The second file is empty and still counts: two parts named "file" are refused, and the server
  // does not pick the one with content.
  expect_detail(upload("/import", {file_part("a.csv", daily_flow_csv(3)), file_part("b.csv", "")}), 400,
                "Select one file to import.");
  // The name is matched exactly, including its case. Parts named "File" and "upload" are not taken
  // as the file, though both carry a file name and a CSV type.
  expect_detail(upload("/import", {FormPart{"File", daily_flow_csv(3), "a.csv", "text/csv"},
                                   FormPart{"upload", daily_flow_csv(3), "b.csv", "text/csv"}}),
                400, "Expected a file upload.");
  // A form with fields alone gets the same sentence as one whose files are misnamed.
  expect_detail(upload("/import", {text_part("skiprows", "1")}), 400, "Expected a file upload.");
  // A file part that announces no name is "upload.csv".
  auto r = upload("/import", {FormPart{"file", daily_flow_csv(3), std::nullopt, "text/csv"},
                              text_part("timestamp_col", "date"), text_part("value_col", "flow")});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json().at("saved_filename"), "upload.csv");
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "upload.csv"));
}

TEST_F(UploadReading, SkiprowsIsAnUnsignedCount) {
  // Each pair is the text sent and what must come back: the columns if it is accepted, the
  // refusal's detail if not. An empty text skips nothing, a plus sign and leading zeros are
  // allowed, and a minus sign, a space or a decimal point is not. The last value is larger than
  // 18446744073709551615, the most 64 unsigned bits hold, and must be refused instead of wrapping
  // round.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"(["h0","v0"])"},       {"+3", R"(["date","flow"])"}, {"003", R"(["date","flow"])"},
      {"-1", "Invalid skiprows"},   {" 3", "Invalid skiprows"},   {"3.0", "Invalid skiprows"},
      {"+", "Invalid skiprows"},    {"99999999999999999999", "Invalid skiprows"},
  };
  for (const auto& [sent, expected] : cases) {
    auto r = upload("/parse-preview", {file_part("f.csv", kPrefixed), text_part("skiprows", sent)});
    // The status only picks how to compare. A wrongly accepted value still fails, because its
    // columns never equal "Invalid skiprows", and a wrongly refused one fails the other way.
    if (r.status == 200)
      EXPECT_EQ(columns_of(r), expected) << "skiprows=" << sent;
    else
      expect_detail(r, 400, expected);
  }
}

TEST_F(UploadReading, FlagsAndIntegersParseStrictly) {
  const std::string flow = std::string(kHydrometricDaily);
  // Letter case counts: "false" in lower case is taken as a flag elsewhere, "TRUE" is not.
  expect_detail(upload("/prepare-raven-input", {file_part("flow.csv", flow), text_part("apply_infill", "TRUE")}), 400,
                "Invalid apply_infill");
  // 9223372036854775808 is 2 to the power 63, one more than the largest signed 64-bit integer.
  expect_detail(upload("/prepare-raven-input",
                       {file_part("flow.csv", flow), text_part("subbasin_id", "9223372036854775808")}),
                400, "Invalid subbasin_id");
  // The first bad field in reading order is the answer.
  expect_detail(upload("/prepare-raven-input", {file_part("flow.csv", flow), text_part("subbasin_id", "x"),
                                                text_part("infill_methods_json", "[1]"), text_part("skiprows", "-")}),
                400, detail_of(upload("/prepare-raven-input",
                                      {file_part("flow.csv", flow), text_part("infill_methods_json", "[1]")})));
  // Negative numbers are valid here and reach the name of the written file unchanged. The empty
  // apply_infill is accepted as well.
  auto r = upload("/prepare-raven-input", {file_part("flow.csv", flow), text_part("subbasin_id", "-7"),
                                           text_part("apply_infill", "")});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(std::filesystem::exists(model_dir() / "observed_hydrograph_-7.rvt")) << r.body;
}

TEST_F(UploadReading, JsonMapsMustBeObjectsOfStrings) {
  const std::string flow = std::string(kHydrometricDaily);
  // In turn: an array, an object whose value is a number, JSON that breaks off, and null.
  for (std::string bad : {"[]", R"({"Value":1})", "{", "null"}) {
    auto r = upload("/normalize-preview", {file_part("flow.csv", flow), text_part("column_map_json", bad)});
    EXPECT_EQ(r.status, 400) << bad;
    // Only the start is compared, since what follows the colon depends on what was wrong with each
    // text.
    EXPECT_EQ(detail_of(r).rfind("Invalid column_map_json: ", 0), 0u) << bad << ": " << detail_of(r);
  }
  // Both fields are bad, and the map is the one reported, so it is read before subbasin_id.
  auto r = upload("/prepare-raven-input", {file_part("flow.csv", flow), text_part("infill_methods_json", "[]"),
                                           text_part("subbasin_id", "x")});
  EXPECT_EQ(detail_of(r).rfind("Invalid infill_methods_json: ", 0), 0u) << detail_of(r);
  // An empty text is no valid JSON, yet it is accepted: a form field left blank does not count as
  // a bad map.
  EXPECT_EQ(upload("/normalize-preview", {file_part("flow.csv", flow), text_part("column_map_json", "")}).status, 200);
}

TEST_F(UploadReading, TextFieldsAreDecodedByTheirCharset) {
  // The header holds é as UTF-8, bytes C3 A9. The literal is split after A9 because the b that
  // follows is a hexadecimal digit and would be read as part of the escape.
  const std::string csv = "date,d\xC3\xA9" "bit\n2020-01-01,1.5\n2020-01-02,2.5\n";
  // The column's name with é as the single byte E9, which is Latin-1. The bytes stay the same in
  // both requests, and only the announced charset changes.
  auto field = [](std::optional<std::string> type) {
    return FormPart{"value_col", "d\xE9" "bit", std::nullopt, std::move(type)};
  };
  // Read as latin1, E9 becomes é and the name matches the UTF-8 header.
  auto latin = upload("/import", {file_part("q.csv", csv), text_part("timestamp_col", "date"),
                                  field("text/plain; charset=latin1")});
  ASSERT_EQ(latin.status, 200) << latin.body;
  EXPECT_EQ(latin.json().at("records_imported").to_number<int>(), 2);
  // With no charset, E9 followed by b is not valid UTF-8. It becomes the replacement character
  // U+FFFD, bytes EF BF BD, so the name matches no column and the refusal quotes it in that form.
  auto plain = upload("/import", {file_part("q.csv", csv), text_part("timestamp_col", "date"), field(std::nullopt)});
  EXPECT_EQ(plain.status, 400);
  EXPECT_NE(detail_of(plain).find("'d\xEF\xBF\xBD" "bit'"), std::string::npos) << detail_of(plain);
}

}  // namespace
}  // namespace tolvane::testing
