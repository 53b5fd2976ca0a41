/*
 * Turns one complete Brotli stream into its original bytes through the streaming decoder. A loop
 * feeds the input in slices, drains a fixed output buffer after each decoder call, and lets the
 * returned status decide whether to go on. Success needs both an ended stream and fully used
 * input.
 */
#include "page/assets/brotli.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace brindlecove::page::assets::brotli {

namespace {

constexpr std::size_t kBufferSize = 4096;

// Lets unique_ptr free the decoder on each return path, errors included.
struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decompress(
    std::span<const std::uint8_t> compressed) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) {
        return std::unexpected(std::string("brotli decoder could not be created"));
    }

    std::vector<std::uint8_t> result;
    std::array<std::uint8_t, kBufferSize> out{};
    std::size_t consumed = 0;
    std::size_t available_in = 0;
    const std::uint8_t* next_in = nullptr;

    for (;;) {
        // Refills only once the previous slice is used up, since the decoder may stop with input
        // left when its output buffer is full. 10,000 compressed bytes go in as 4,096, 4,096 and
        // 1,808.
        if (available_in == 0 && consumed < compressed.size()) {
            std::size_t chunk = std::min(kBufferSize, compressed.size() - consumed);
            next_in = compressed.data() + consumed;
            available_in = chunk;
            consumed += chunk;
        }
        std::size_t available_out = out.size();
        std::uint8_t* next_out = out.data();
        BrotliDecoderResult status = BrotliDecoderDecompressStream(
            state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // next_out now points just past the bytes written, which may be none.
        result.insert(result.end(), out.data(), next_out);

        switch (status) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (available_in != 0 || consumed != compressed.size()) {
                    return std::unexpected(std::string("brotli stream has trailing bytes"));
                }
                return result;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                // The decoder wants more but nothing is left. Empty input also ends here, on the
                // first pass.
                if (consumed == compressed.size()) {
                    return std::unexpected(std::string("brotli stream is truncated"));
                }
                break;
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::unexpected(
                    std::string("brotli stream is corrupt: ") +
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
        }
    }
}

}  // namespace brindlecove::page::assets::brotli
