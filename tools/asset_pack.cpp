// Build-time packer of the embedded page.
//
//   brindlecove_asset_pack SOURCE_DIR OUTPUT_CPP
//
// Reads every file below SOURCE_DIR (the page in ui/), gives the files below assets/ names
// with a content hash (index.js becomes index-1a2b3c4d.js) and rewrites the references to
// them in the other text files, compresses every file with Brotli and writes a C++ source
// that defines brindlecove::page::assets::embedded(): the table sorted by path, and the SHA-256 of
// each script bundle as a policy source. The output is rewritten only when it changes, so an
// unchanged page rebuilds nothing.

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
    std::string source;  // path below the source folder, with "/" separators
    std::string served;  // the path it is served under, beginning with "/"
    std::string bytes;
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::array<unsigned char, SHA256_DIGEST_LENGTH> sha256(const std::string& bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

std::string hex_prefix(const std::string& bytes, std::size_t digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : sha256(bytes)) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out.substr(0, digits);
}

std::string base64(const std::array<unsigned char, SHA256_DIGEST_LENGTH>& digest) {
    std::array<unsigned char, 64> out{};
    int n = EVP_EncodeBlock(out.data(), digest.data(), static_cast<int>(digest.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

bool is_text(const std::string& path) {
    for (const char* ext : {".html", ".js", ".mjs", ".css", ".svg", ".json", ".txt"}) {
        if (path.ends_with(ext)) {
            return true;
        }
    }
    return false;
}

bool is_script(const std::string& path) {
    return path.ends_with(".js") || path.ends_with(".mjs");
}

// The order in which hashed files are named: a file's references are rewritten before its
// own hash is taken, so images and fonts come first, then style sheets, then scripts.
int naming_rank(const std::string& path) {
    if (is_script(path)) {
        return 2;
    }
    if (path.ends_with(".css")) {
        return 1;
    }
    return 0;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

void rewrite_references(File& file, const std::map<std::string, std::string>& renamed) {
    if (!is_text(file.source)) {
        return;
    }
    for (const auto& [from, to] : renamed) {
        replace_all(file.bytes, from, to);
    }
}

std::string hashed_name(const std::string& served, const std::string& bytes) {
    std::size_t slash = served.rfind('/');
    std::size_t dot = served.rfind('.');
    std::string hash = hex_prefix(bytes, 8);
    if (dot == std::string::npos || dot < slash) {
        return served + "-" + hash;
    }
    return served.substr(0, dot) + "-" + hash + served.substr(dot);
}

const File* served_file(const std::vector<File>& files, const std::string& served) {
    for (const File& file : files) {
        if (file.served == served) {
            return &file;
        }
    }
    return nullptr;
}

bool contains_folded(const std::string& text, const std::string& lower) {
    std::string folded = text;
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return folded.find(lower) != std::string::npos;
}

// The document's scripts (its module and any classic script) and style sheets written into it,
// so that the page starts with the document alone instead of a second round of requests. Each
// script's text is its file's, byte for byte, so the policy's hash of the file admits it as it
// admits the file; the policy admits inline style. A file whose text would end its element
// early stays a reference, and the build says so.
bool inline_references(File& document, const std::vector<File>& files) {
    struct Kind {
        std::regex reference;
        const char* open;
        const char* close;
        const char* forbidden;
    };
    const Kind kinds[] = {
        {std::regex(R"re(<script type="module" crossorigin src="(/[^"]+)"></script>)re"),
         "<script type=\"module\">", "</script>", "</script"},
        {std::regex(R"re(<script src="(/[^"]+)"></script>)re"), "<script>", "</script>",
         "</script"},
        {std::regex(R"re(<link rel="stylesheet" crossorigin href="(/[^"]+)" />)re"), "<style>",
         "</style>", "</style"},
    };
    for (const Kind& kind : kinds) {
        std::string out;
        auto begin = document.bytes.cbegin();
        std::smatch match;
        while (std::regex_search(begin, document.bytes.cend(), match, kind.reference)) {
            out.append(begin, match[0].first);
            const File* file = served_file(files, match[1].str());
            if (file == nullptr || contains_folded(file->bytes, kind.forbidden) ||
                contains_folded(file->bytes, "<!--") ||
                file->bytes.find('\r') != std::string::npos) {
                std::fprintf(stderr, "asset_pack: %s cannot be written into %s\n",
                             match[1].str().c_str(), document.served.c_str());
                return false;
            }
            out += kind.open;
            out += file->bytes;
            out += kind.close;
            begin = match[0].second;
        }
        out.append(begin, document.bytes.cend());
        document.bytes = std::move(out);
    }
    return true;
}

std::string compress(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
        std::fprintf(stderr, "asset_pack: brotli compression failed\n");
        std::exit(1);
    }
    out.resize(size);
    return out;
}

std::string cpp_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

std::string generate(const std::vector<File>& files, const std::vector<std::string>& scripts,
                     const std::vector<std::string>& documents) {
    std::ostringstream out;
    out << "// Generated by brindlecove_asset_pack from ui/ when the program is built.\n"
           "#include \"page/assets/table.hpp\"\n\n"
           "namespace brindlecove::page::assets {\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string packed = compress(files[i].bytes);
        out << "// " << files[i].served << " (" << files[i].bytes.size() << " bytes)\n"
            << "constexpr std::uint8_t kData" << i << "[] = {";
        for (std::size_t j = 0; j < packed.size(); ++j) {
            out << (j % 16 == 0 ? "\n    " : " ")
                << static_cast<int>(static_cast<unsigned char>(packed[j])) << ",";
        }
        out << "\n};\n\n";
    }
    out << "constexpr Asset kAssets[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "    {" << cpp_string(files[i].served) << ", kData" << i << "},\n";
    }
    out << "};\n\n";
    if (!scripts.empty()) {
        out << "constexpr std::string_view kScriptSources[] = {\n";
        for (const std::string& source : scripts) {
            out << "    " << cpp_string(source) << ",\n";
        }
        out << "};\n\n";
    }
    if (!documents.empty()) {
        out << "constexpr DocumentHashes kDocuments[] = {\n";
        for (const std::string& document : documents) {
            out << "    {" << cpp_string(document) << ", {}, {}},\n";
        }
        out << "};\n\n";
    }
    out << "constexpr Table kTable{kAssets, " << (scripts.empty() ? "{}" : "kScriptSources")
        << ", {}, " << (documents.empty() ? "{}" : "kDocuments") << "};\n\n"
        << "}  // namespace\n\nconst Table& embedded() { return kTable; }\n\n"
           "}  // namespace brindlecove::page::assets\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE_DIR OUTPUT_CPP\n", argv[0]);
        return 2;
    }
    const fs::path source_dir = argv[1];
    const fs::path output = argv[2];

    std::vector<File> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(source_dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string relative = fs::relative(it->path(), source_dir).generic_string();
        if (relative.starts_with('.') || relative.find("/.") != std::string::npos ||
            !it->is_regular_file()) {
            continue;
        }
        files.push_back(File{relative, "/" + relative, read_file(it->path())});
    }
    if (ec || files.empty()) {
        std::fprintf(stderr, "asset_pack: no page files under %s\n", source_dir.c_str());
        return 1;
    }

    // Name the hashed files, each after its own references are rewritten.
    std::vector<File*> hashed;
    for (File& file : files) {
        if (file.source.starts_with("assets/")) {
            hashed.push_back(&file);
        }
    }
    std::stable_sort(hashed.begin(), hashed.end(), [](const File* a, const File* b) {
        return naming_rank(a->source) < naming_rank(b->source);
    });
    std::map<std::string, std::string> renamed;
    for (File* file : hashed) {
        rewrite_references(*file, renamed);
        std::string name = hashed_name(file->served, file->bytes);
        renamed.emplace(file->served, name);
        file->served = name;
    }
    std::vector<std::string> scripts;
    std::vector<std::string> documents;
    for (File& file : files) {
        if (!file.source.starts_with("assets/")) {
            rewrite_references(file, renamed);
        }
        if (file.source.starts_with("assets/") && is_script(file.source)) {
            scripts.push_back("'sha256-" + base64(sha256(file.bytes)) + "'");
        }
        if (file.served.ends_with(".html")) {
            documents.push_back(file.served);
        }
    }
    for (File& file : files) {
        if (file.served.ends_with(".html") && !inline_references(file, files)) {
            return 1;
        }
    }
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.served < b.served; });
    std::sort(scripts.begin(), scripts.end());
    std::sort(documents.begin(), documents.end());

    std::string text = generate(files, scripts, documents);
    if (fs::exists(output) && read_file(output) == text) {
        return 0;
    }
    fs::create_directories(output.parent_path(), ec);
    fs::path temporary = output;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::fprintf(stderr, "asset_pack: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    fs::rename(temporary, output, ec);
    if (ec) {
        std::fprintf(stderr, "asset_pack: cannot write %s: %s\n", output.c_str(),
                     ec.message().c_str());
        return 1;
    }
    return 0;
}
