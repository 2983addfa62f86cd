// A validator for the part of JSON Schema that docs/result.schema.json uses: type, enum,
// required, properties, additionalProperties false, items, minimum, maximum, oneOf and $ref into
// $defs. A keyword outside that part is reported as an error, so that the schema cannot grow past
// what is checked without the tests saying so.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace pl0_test {

// Two kinds of trouble are kept apart: a value that breaks the schema adds lines to a list and
// checking goes on, while a schema that this class cannot handle throws std::runtime_error.
class json_schema {
 public:
  explicit json_schema(nlohmann::json schema) : root_(std::move(schema)) {}

  // What is wrong with `value`, one line each with its path; empty when it is valid.
  std::vector<std::string> problems(const nlohmann::json& value) const {
    std::vector<std::string> found;
    // The path starts at `$` and grows with each step down, so the second element of member `a` is
    // reported as `$.a[1]`.
    check(root_, value, "$", found);
    return found;
  }

 private:
  // A number written as 1.0 is held as floating point, so it passes as `number` but not as
  // `integer`. An unknown type name matches no value.
  static bool has_type(const nlohmann::json& value, const std::string& type) {
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    if (type == "string") return value.is_string();
    if (type == "integer") return value.is_number_integer();
    if (type == "number") return value.is_number();
    if (type == "boolean") return value.is_boolean();
    if (type == "null") return value.is_null();
    return false;
  }

  // `#/$defs/point` gives the member `point` of `$defs`; a name that is not there makes at()
  // throw. The reference returned points into root_ and lives as long as this object.
  const nlohmann::json& resolve(const std::string& ref) const {
    static const std::string prefix = "#/$defs/";
    if (ref.rfind(prefix, 0) != 0) throw std::runtime_error("unsupported $ref " + ref);
    return root_.at("$defs").at(ref.substr(prefix.size()));
  }

  // Each keyword is judged by itself. One that concerns objects, arrays or numbers passes over
  // values of other types, so that a wrong type is reported by `type` alone and not several times.
  void check(const nlohmann::json& schema, const nlohmann::json& value, const std::string& path,
             std::vector<std::string>& found) const {
    const auto fail = [&](const std::string& what) { found.push_back(path + ": " + what); };
    for (const auto& [keyword, rule] : schema.items()) {
      if (keyword == "$schema" || keyword == "$id" || keyword == "$defs" || keyword == "title" ||
          keyword == "description") {
        continue;
      }
      if (keyword == "$ref") {
        check(resolve(rule.get<std::string>()), value, path, found);
      } else if (keyword == "type") {
        bool any = false;
        if (rule.is_array()) {
          // One match in a list is enough: `["string", "null"]` accepts null.
          for (const auto& t : rule) any = any || has_type(value, t.get<std::string>());
        } else {
          any = has_type(value, rule.get<std::string>());
        }
        if (!any) fail("is not of type " + rule.dump());
      } else if (keyword == "enum") {
        bool listed = false;
        for (const auto& option : rule) listed = listed || option == value;
        if (!listed) fail(value.dump() + " is none of " + rule.dump());
      } else if (keyword == "required") {
        if (!value.is_object()) continue;
        for (const auto& name : rule) {
          if (!value.contains(name.get<std::string>())) fail("lacks " + name.dump());
        }
      } else if (keyword == "properties") {
        if (!value.is_object()) continue;
        // Goes through the members of the value, not those of the schema: an absent member is left
        // to `required`, an undeclared one to `additionalProperties`.
        for (const auto& [name, member] : value.items()) {
          if (rule.contains(name)) check(rule.at(name), member, path + "." + name, found);
        }
      } else if (keyword == "additionalProperties") {
        if (rule != false) throw std::runtime_error("additionalProperties other than false");
        if (!value.is_object()) continue;
        // Looks at the neighbouring keyword of the same schema object. Without `properties` there,
        // every member counts as unknown.
        const nlohmann::json properties = schema.value("properties", nlohmann::json::object());
        for (const auto& [name, member] : value.items()) {
          if (!properties.contains(name)) fail("has the unknown member \"" + name + "\"");
        }
      } else if (keyword == "items") {
        if (!value.is_array()) continue;
        for (std::size_t i = 0; i < value.size(); ++i) {
          check(rule, value[i], path + "[" + std::to_string(i) + "]", found);
        }
      } else if (keyword == "minimum" || keyword == "maximum") {
        if (!value.is_number()) continue;
        const double bound = rule.get<double>();
        const double number = value.get<double>();
        // Both bounds are inclusive: with a minimum of 1, the value 1 passes and 0 is reported.
        const bool out = keyword == "minimum" ? number < bound : number > bound;
        if (out) fail(value.dump() + " is outside its " + keyword + " " + rule.dump());
      } else if (keyword == "oneOf") {
        int matching = 0;
        for (const auto& option : rule) {
          // The problems of the single alternatives are dropped, since failing all but one of them
          // is normal; only the number of matches is reported, and two matches are as wrong as
          // none.
          std::vector<std::string> ignored;
          check(option, value, path, ignored);
          if (ignored.empty()) ++matching;
        }
        if (matching != 1) fail("matches " + std::to_string(matching) + " of oneOf");
      } else {
        throw std::runtime_error("the validator does not know the keyword " + keyword);
      }
    }
  }

  nlohmann::json root_;
};

}  // namespace pl0_test
