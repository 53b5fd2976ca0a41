#pragma once

// Which events exist at all: a list of directives "level" or "target=level" separated by commas
// ("info,brindlecove_desktop_lib::cloud=debug"). A directive applies to every target that
// begins with its target text; the longest matching one decides, a bare level matches every
// target, and a target without a directive match is off. Levels: off, error, warn, info, debug,
// trace (any letter case); a target alone means trace.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/logging/log.hpp"

namespace brindlecove::runtime::logging {

class Filter {
  public:
    // None when the text is not a list of directives.
    static std::optional<Filter> parse(std::string_view directives);

    bool enabled(Level level, std::string_view target) const noexcept;

    // The most detailed level any directive lets through; none when every directive is off.
    std::optional<Level> max_level() const noexcept;

  private:
    struct Directive {
        std::string target;  // empty: every target
        int level;           // 0 off, else the Level value
    };
    std::vector<Directive> directives_;
};

}  // namespace brindlecove::runtime::logging
