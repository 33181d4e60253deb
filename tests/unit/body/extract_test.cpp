// The HTTP extractors over plain Request values: content types, rejections, multipart.
#include "api/extract.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

using namespace tolvane;
using namespace tolvane::api;

namespace {

// No content type means no header at all, which is a different request from one with an empty
// header; JsonBody's first table has both.
Request with_content_type(std::optional<std::string> content_type, std::string body = "") {
  Request r;
  r.method = "POST";
  r.path = "/x";
  if (content_type) r.headers.emplace_back("Content-Type", *content_type);
  r.body = std::move(body);
  return r;
}

const body::Type& named() {
  static const body::Type t = body::record("Named", {body::required("name", body::string())});
  return t;
}

// The rejection a call throws, as "status message"; "none" when it returns.
template <class F>
std::string rejection_of(F&& f) {
  // Just a Rejection is turned into text. Another kind of exception passes through and fails the
  // test, so it cannot be mistaken for a refusal. The callable's result is discarded.
  try {
    f();
  } catch (const Rejection& r) {
    return std::to_string(r.status) + " " + r.message;
  }
  return "none";
}

// Frames parts as a client would send them: form("b", {"P"}) gives "--b\r\nP\r\n--b--\r\n". Each
// part has to bring its own headers and the blank line after them. `tail` replaces what follows
// the last boundary, so a test can add text after the end of the form.
std::string form(const std::string& boundary, const std::vector<std::string>& parts,
                 const std::string& tail = "--\r\n") {
  std::string out;
  for (const auto& p : parts) out += "--" + boundary + "\r\n" + p + "\r\n";
  return out + "--" + boundary + tail;
}

}  // namespace

TEST(JsonBody, AcceptsOnlyJsonContentTypes) {
  // The body is valid in all rows, so the header alone decides. Case is ignored, parameters are
  // allowed and a "+json" suffix counts as JSON. A parameter without a value, as in
  // "application/json; charset", or a blank after the slash makes the header unusable, and the
  // request is refused although it names the right type.
  struct {
    std::optional<std::string> header;
    bool accepted;
  } cases[] = {{"application/json", true},
               {"application/json; charset=utf-8", true},
               {"Application/JSON;charset=\"utf-8\"", true},
               {"application/vnd.api+json", true},
               {"application/problem+json; v=1", true},
               {std::nullopt, false},
               {"", false},
               {"text/json", false},
               {"application/jsonx", false},
               {"application/json; charset", false},
               {"application/ json", false},
               {"text/plain", false},
               {"json", false}};
  for (const auto& c : cases) {
    auto req = with_content_type(c.header, R"({"name":"x"})");
    auto outcome = rejection_of([&] { json_body(req, named()); });
    EXPECT_EQ(outcome, c.accepted ? "none" : "415 Expected request with `Content-Type: application/json`")
        << c.header.value_or("<none>");
  }
}

TEST(JsonBody, SyntaxIs400AndDataIs422WithTheReadersText) {
  // Text that is not complete JSON gives 400, and JSON that does not fit the type gives 422. The
  // second row holds a fitting record first, yet the leftover `x` at column 14 still makes it a
  // syntax failure.
  struct {
    std::string body;
    std::string expected;
  } cases[] = {
      {"", "400 Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
      {R"({"name":"x"} x)", "400 Failed to parse the request body as JSON: trailing characters at line 1 column 14"},
      {R"({"name":tru})", "400 Failed to parse the request body as JSON: name: expected ident at line 1 column 12"},
      {"{}", "422 Failed to deserialize the JSON body into the target type: missing field `name` at line 1 column 2"},
      {R"({"name":5})",
       "422 Failed to deserialize the JSON body into the target type: name: invalid type: integer `5`, expected a "
       "string at line 1 column 9"},
      {R"({"name":"x"})", "none"},
  };
  for (const auto& c : cases) {
    auto req = with_content_type("application/json", c.body);
    EXPECT_EQ(rejection_of([&] { json_body(req, named()); }), c.expected) << c.body;
  }
  // The key the record does not declare is gone from the result: handlers see declared fields
  // only.
  auto ok = with_content_type("application/json", R"({"zz":1,"name":"x"})");
  EXPECT_EQ(json::write_compact(json_body(ok, named())), R"({"name":"x"})");
}

TEST(JsonBody, ObjectRoutesTakeAnyObjectOnly) {
  // An untyped object keeps its keys in the order sent, "b" before "a", and its nested null, where
  // a declared record is put in declaration order.
  auto ok = with_content_type("application/json", R"({"b":[1,{"c":null}],"a":"x"})");
  EXPECT_EQ(json::write_compact(json_body(ok, body::any_object())), R"({"b":[1,{"c":null}],"a":"x"})");
  auto list = with_content_type("application/json", "[1]");
  EXPECT_EQ(rejection_of([&] { json_body(list, body::any_object()); }),
            "422 Failed to deserialize the JSON body into the target type: invalid type: sequence, expected a map at "
            "line 1 column 0");
  // The body would pass as an object, so the 415 shows that the header is judged on its own.
  auto text = with_content_type("text/plain", "{}");
  EXPECT_EQ(rejection_of([&] { json_body(text, body::any_object()); }),
            "415 Expected request with `Content-Type: application/json`");
}

TEST(QueryParams, RefusalsAre400WithoutPositions) {
  static const body::Type t = body::record("SeriesQuery", {body::required("file_name", body::string()),
                                                           body::defaulted("rows", body::optional(body::usize()))});
  Request req;
  req.query = "file_name=a%20b&rows=3";
  EXPECT_EQ(json::write_compact(query_params(req, t)), R"({"file_name":"a b","rows":3})");
  // Query refusals carry no line or column, unlike those of JSON bodies. `rows` is unsigned, so
  // the minus of -1 is itself an invalid digit and not a number out of range.
  for (auto [query, message] : {std::pair{"rows=3", "missing field `file_name`"},
                                std::pair{"file_name=a&file_name=b", "duplicate field `file_name`"},
                                std::pair{"file_name=a&rows=-1", "invalid digit found in string"}}) {
    req.query = query;
    EXPECT_EQ(rejection_of([&] { query_params(req, t); }),
              std::string("400 Failed to deserialize query string: ") + message)
        << query;
  }
}

TEST(Multipart, RecognisesFormsWithABoundary) {
  // The type and the parameter's name are matched without regard to case, and a quoted boundary
  // may hold blanks and semicolons, so splitting the header at each semicolon would break the
  // second row. An empty boundary counts as none.
  struct {
    std::optional<std::string> header;
    bool multipart;
  } cases[] = {{"multipart/form-data; boundary=abc", true},
               {"Multipart/Form-Data; BOUNDARY=\"a b;c\"", true},
               {"multipart/form-data; charset=utf-8; boundary=----x", true},
               {"multipart/form-data", false},
               {"multipart/form-data; boundary=", false},
               {"multipart/form-data; boundary=\"\"", false},
               {"multipart/mixed; boundary=abc", false},
               {"application/json", false},
               {std::nullopt, false}};
  for (const auto& c : cases)
    EXPECT_EQ(is_multipart_with_boundary(with_content_type(c.header)), c.multipart) << c.header.value_or("<none>");
}

TEST(Multipart, ReadsPartsWithTheirNamesFileNamesAndBytes) {
  // The length is given because the text holds a zero byte, at which a plain C string would end.
  // Its tail "\r\n--boun!" matches the delimiter "\r\n--bound" up to the last character, so a
  // partial match has to be given back to the data.
  std::string binary("a\r\n-\0b\r\n--boun!", 15);  // looks like a delimiter but is not one
  std::string body =
      "preamble to ignore\r\n" +
      form("bound",
           {"Content-Disposition: form-data; name=\"file\"; filename=\"data 1.csv\"\r\n"
            "Content-Type: text/csv\r\n\r\n" +
                binary,
            "content-disposition: form-data; name=skiprows\r\n\r\n3",
            "Content-Disposition: form-data; name=\"empty\"; filename=\"\"\r\n\r\n", "\r\nno headers at all"},
           "--\r\nepilogue");
  const auto req = with_content_type("multipart/form-data; boundary=\"bound\"", body);
  auto parts = multipart_form(req);
  // Four parts also proves that the text before the first boundary and after the last was not
  // taken for a part. The assertion stops the test before the indexing below.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].name, "file");
  EXPECT_EQ(parts[0].filename, "data 1.csv");
  EXPECT_EQ(parts[0].content_type, "text/csv");
  EXPECT_EQ(parts[0].bytes, binary);
  EXPECT_EQ(parts[1].name, "skiprows");
  EXPECT_EQ(parts[1].filename, std::nullopt);
  EXPECT_EQ(parts[1].content_type, std::nullopt);
  EXPECT_EQ(parts[1].bytes, "3");
  // A file name sent empty stays an empty text, while a part without one, like `skiprows`, has no
  // value. The two must stay distinguishable.
  EXPECT_EQ(parts[2].filename, "");
  EXPECT_EQ(parts[2].bytes, "");
  // This part opens with the blank line that ends its headers, so it has none; it is kept with an
  // empty name and not dropped.
  EXPECT_EQ(parts[3].name, "");
  EXPECT_EQ(parts[3].bytes, "no headers at all");
  // A form with no parts at all.
  const auto empty_form = with_content_type("multipart/form-data; boundary=b", "--b--\r\n");
  EXPECT_TRUE(multipart_form(empty_form).empty());
}

TEST(Multipart, MalformedBodiesFailWithAClearMessage) {
  const std::string ct = "multipart/form-data; boundary=b";
  // Ends with the blank line after the headers, so whatever a case appends is the part's data.
  const std::string head = "Content-Disposition: form-data; name=\"f\"\r\n\r\n";
  // The cases stop the parser at different places: before any boundary, within the data, right
  // after a boundary, and in the headers. "--b" at the very end is neither a closing "--b--" nor a
  // line of its own, so the form is unfinished. "--bx" shows that a boundary must fill its line.
  struct {
    std::string body;
    std::string fragment;
  } cases[] = {
      {"", "no boundary line"},
      {"no delimiter here", "no boundary line"},
      {"--b\r\n" + head + "data without end", "incomplete data of field `f`"},
      {"--b\r\n" + head + "data\r\n--b", "ends before the closing boundary"},
      {"--b\r\nContent-Disposition: form-data; name=\"f\"\r\n", "headers of a part are incomplete"},
      {"--b\r\nno colon here\r\n\r\nx\r\n--b--", "header line without a name"},
      {"--b\r\nContent-Disposition: form-data; name=\"f\r\n\r\nx\r\n--b--", "unclosed quote"},
      {"--bx\r\n" + head + "x\r\n--b--", "boundary line followed by other text"},
  };
  for (const auto& c : cases) {
    try {
      const auto req = with_content_type(ct, c.body);
      multipart_form(req);
      ADD_FAILURE() << "read: " << c.body;
    } catch (const MultipartError& e) {
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
      // Malformed input must not be reported as an oversized body, since a caller tells the two
      // apart by this flag.
      EXPECT_FALSE(e.body_too_large());
    }
  }
}

TEST(Multipart, ABodyOverTheLimitFailsAsTooLarge) {
  auto req = with_content_type("multipart/form-data; boundary=b", "--b\r\n");
  // The flag is set by hand on a tiny body. That body is malformed as well, ending before a part's
  // headers, so the expected message shows that the size is judged before the content.
  req.body_too_large = true;
  try {
    multipart_form(req);
    ADD_FAILURE() << "read a body over the limit";
  } catch (const MultipartError& e) {
    EXPECT_TRUE(e.body_too_large());
    EXPECT_NE(std::string(e.what()).find("length limit exceeded"), std::string::npos) << e.what();
  }
}
