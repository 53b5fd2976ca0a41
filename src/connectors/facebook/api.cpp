#include "connectors/facebook/api.hpp"

namespace brindlecove::connectors::facebook::api {

Result<connectors::framework::meta_graph::Answer> read_body(
    std::expected<support::http::Response, support::http::HttpError>&& sent) {
    auto answer = connectors::framework::meta_graph::read_body(std::move(sent), kWording.api);
    if (!answer)
        return std::unexpected(oauth::from_graph(std::move(answer.error())));
    return std::move(*answer);
}

}  // namespace brindlecove::connectors::facebook::api
