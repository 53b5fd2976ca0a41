/*
 * Writes library JSON values as compact text and copies a json into an ordered_json. The copy
 * calls itself for every nested value, while scalars are taken over by their exact type.
 */
#include "support/json.hpp"

namespace brindlecove::support::json {

std::string dump(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::ordered_json ordered(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::array: {
            nlohmann::ordered_json out = nlohmann::ordered_json::array();
            for (const auto& item : value) {
                out.push_back(ordered(item));
            }
            return out;
        }
        // A json holds its members sorted by key, so that is the order written.
        case nlohmann::json::value_t::object: {
            nlohmann::ordered_json out = nlohmann::ordered_json::object();
            for (const auto& [key, item] : value.items()) {
                out[key] = ordered(item);
            }
            return out;
        }
        case nlohmann::json::value_t::boolean:
            return value.get<bool>();
        case nlohmann::json::value_t::number_integer:
            return value.get<std::int64_t>();
        case nlohmann::json::value_t::number_unsigned:
            return value.get<std::uint64_t>();
        case nlohmann::json::value_t::number_float:
            return value.get<double>();
        case nlohmann::json::value_t::string:
            return value.get_ref<const std::string&>();
        // Null, binary and discarded values all end up as null.
        default:
            return nullptr;
    }
}

}  // namespace brindlecove::support::json
