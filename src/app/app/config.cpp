#include "app/app/config.h"

#include <nlohmann/json.hpp>

#include "platform/base/format.h"
#include "platform/base/json_text.h"

namespace app {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Walks the document in order and fills the record from the top-level
// members. Type mismatches are remembered, not fatal, so that a syntax error
// anywhere in the text is the one reported.
class ConfigReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ConfigReader(appConfig& config) : config_(config) {}

  const std::string& TypeError() const { return typeError_; }
  const std::string& SyntaxError() const { return syntaxError_; }

  bool null() override { return Scalar("null"); }
  bool boolean(bool value) override {
    if (Field field = Target(); field == Field::IsEditor) config_.IsEditor = value;
    else Mismatch(field, "bool");
    return true;
  }
  bool number_integer(number_integer_t) override { return Scalar("number"); }
  bool number_unsigned(number_unsigned_t) override { return Scalar("number"); }
  bool number_float(number_float_t, const string_t&) override { return Scalar("number"); }
  bool string(string_t& value) override {
    Field field = Target();
    if (field == Field::APIServer) config_.APIServer = value;
    else if (field == Field::Branch) config_.Branch = value;
    else Mismatch(field, "string");
    return true;
  }
  bool binary(binary_t&) override { return Scalar("binary"); }
  bool start_object(std::size_t) override { return Open("object"); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open("array"); }
  bool end_array() override { return Close(); }
  bool key(string_t& name) override {
    if (depth_ == 1) current_ = FieldNamed(name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
    syntaxError_ = error.what();
    return false;
  }

 private:
  enum class Field { None, APIServer, Branch, IsEditor, TopLevel, Nested };
  struct Member {
    const char* name;
    Field field;
  };
  static constexpr Member kMembers[] = {
      {"apiserver", Field::APIServer}, {"branch", Field::Branch}, {"isEditor", Field::IsEditor}};

  static Field FieldNamed(std::string_view name) {
    for (const Member& member : kMembers) {
      if (name == member.name) return member.field;
    }
    for (const Member& member : kMembers) {
      if (EqualFold(name, member.name)) return member.field;
    }
    return Field::None;
  }

  // What the value now being read would fill.
  Field Target() const {
    if (depth_ == 0) return Field::TopLevel;
    if (depth_ > 1) return Field::Nested;
    return current_;
  }

  bool Scalar(const char* type) {
    Field field = Target();
    if (std::string_view(type) != "null") Mismatch(field, type);
    return true;
  }

  bool Open(const char* type) {
    Field field = Target();
    if (!(field == Field::TopLevel && std::string_view(type) == "object")) Mismatch(field, type);
    ++depth_;
    return true;
  }

  bool Close() {
    --depth_;
    return true;
  }

  void Mismatch(Field field, const char* type) {
    if (field == Field::None || field == Field::Nested || !typeError_.empty()) return;
    const char* target = field == Field::TopLevel   ? "the configuration object"
                         : field == Field::IsEditor ? "isEditor (a boolean)"
                         : field == Field::Branch   ? "branch (a string)"
                                                    : "apiserver (a string)";
    typeError_ = base::Format("cannot decode a JSON %s into %s", type, target);
  }

  appConfig& config_;
  int depth_ = 0;
  Field current_ = Field::None;
  std::string typeError_;
  std::string syntaxError_;
};

}  // namespace

base::Error DecodeAppConfig(std::string_view content, appConfig& config) {
  if (base::Error error = base::CheckJsonText(content, "conf.json")) return error;
  ConfigReader reader(config);
  bool parsed = nlohmann::json::sax_parse(content, &reader, nlohmann::json::input_format_t::json, true);
  if (!parsed) return base::Error(reader.SyntaxError());
  if (!reader.TypeError().empty()) return base::Error(reader.TypeError());
  return {};
}

}  // namespace app
