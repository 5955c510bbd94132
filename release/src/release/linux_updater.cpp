/*
 * Fetches an update list over HTTP with libcurl, decides whether it offers a newer build for this
 * platform, downloads that build into memory and swaps it in for the program on disk.
 * linux_updater_build checks the options and hands out the updater, whose check and download both
 * go through http_get and whose install goes through program_replace. The list's signature only
 * travels along in the offer. Install writes the bytes it is given, so the caller has to verify
 * them between download and install.
 */
#include "release/linux_updater.hpp"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/text_format.hpp"

namespace orvane::release {

namespace {

// A list as update_list_read expects it nests three objects: the root, "platforms" and the
// platform's entry. The rest is room for extra fields.
constexpr int kMaxListDepth = 8;

struct SemVer {
    // The defaulted comparison goes through the fields in this order, so 1.10.0 ranks above 1.9.5.
    // Reordering them would change which version counts as newer.
    unsigned long major = 0, minor = 0, patch = 0;
    auto operator<=>(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH", digits only.
std::optional<SemVer> semver_parse(std::string_view text) {
    std::array<unsigned long, 3> parts{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto dot = text.find('.');
        const std::string_view digits = i + 1 < parts.size() ? text.substr(0, dot) : text;
        if (i + 1 < parts.size() && dot == std::string_view::npos) return std::nullopt;
        // Nine digits give at most 999999999, which fits even a 32-bit unsigned long, so the sum
        // below cannot overflow.
        if (digits.empty() || digits.size() > 9) return std::nullopt;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            parts[i] = parts[i] * 10 + static_cast<unsigned long>(c - '0');
        }
        if (i + 1 < parts.size()) text.remove_prefix(dot + 1);
    }
    return SemVer{parts[0], parts[1], parts[2]};
}

// The network library is loaded when an update is first fetched, not with the program: it and the
// libraries it brings (TLS, LDAP, SSH and others) take about 3 MiB of every run, and most runs fetch
// nothing.
struct CurlApi {
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    // Declared variadic like the real function, so the compiler does not convert the argument to
    // the option's type. Callers must pass exactly what libcurl reads, such as 1L rather than 1.
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    const char* (*easy_strerror)(CURLcode);
};

template <typename F>
bool curl_symbol(void* lib, const char* name, F& to) {
    // The cast takes its type from the field being filled. Nothing checks that against the
    // library, so each field of CurlApi must match libcurl's own declaration.
    to = reinterpret_cast<F>(::dlsym(lib, name));
    return to != nullptr;
}

// The library once loaded and started, or null when it cannot be (every fetch then fails).
const CurlApi* curl_api() {
    // The initialiser runs once, even when several threads arrive together. A failure is
    // remembered as well, so a library installed later is found only after a restart.
    static const CurlApi* const api = []() -> const CurlApi* {
        void* lib = nullptr;
        for (const char* name : {"libcurl.so.4", "libcurl-gnutls.so.4"})  // one ABI, built on either TLS library
            if (!lib) lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!lib) return nullptr;
        // Static because its address outlives the lambda: it is what curl_api returns for the rest
        // of the run.
        static CurlApi a{};
        const bool found = curl_symbol(lib, "curl_global_init", a.global_init) &&
                           curl_symbol(lib, "curl_easy_init", a.easy_init) &&
                           curl_symbol(lib, "curl_easy_cleanup", a.easy_cleanup) &&
                           curl_symbol(lib, "curl_easy_setopt", a.easy_setopt) &&
                           curl_symbol(lib, "curl_easy_perform", a.easy_perform) &&
                           curl_symbol(lib, "curl_easy_getinfo", a.easy_getinfo) &&
                           curl_symbol(lib, "curl_easy_strerror", a.easy_strerror);
        if (!found || a.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
        return &a;
    }();
    return api;
}

struct Transfer {
    // One request's state, shared by http_get and on_write. It lives on http_get's stack, which is
    // enough because easy_perform returns only after the last callback.
    const CurlApi* net = nullptr;
    CURL* curl = nullptr;
    std::vector<std::uint8_t> body;
    std::uint64_t cap = 0;
    bool too_large = false;
    const ChunkCallback* on_chunk = nullptr;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // Tested before the bytes are stored, so the body never exceeds the cap. With a cap of 65536
    // and 60000 bytes held, a chunk of 16384 would make 76384 and is refused; a chunk that fills
    // the cap exactly is taken.
    if (t->body.size() + n > t->cap) {
        t->too_large = true;
        return 0;  // ends the transfer
    }
    t->body.insert(t->body.end(), reinterpret_cast<const std::uint8_t*>(data),
                   reinterpret_cast<const std::uint8_t*>(data) + n);
    // The pointer is null for the list fetch, and the callback behind it may itself be empty.
    if (t->on_chunk && *t->on_chunk) {
        // Stays negative when the server announced no length, and the callback then gets no total.
        // The callback's first argument is the size of this chunk, not the sum so far.
        curl_off_t length = -1;
        std::optional<std::uint64_t> total;
        if (t->net->easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            total = static_cast<std::uint64_t>(length);
        (*t->on_chunk)(n, total);
    }
    return n;
}

struct Fetched {
    long status = 0;
    std::vector<std::uint8_t> body;
};

// One GET over HTTPS (plain HTTP only when allowed), redirects limited, the body capped.
std::expected<Fetched, std::string> http_get(const LinuxUpdaterOptions& o, const std::string& url,
                                             std::uint64_t cap, const ChunkCallback* on_chunk) {
    const CurlApi* net = curl_api();
    if (!net) return std::unexpected(std::string("the network library could not start"));
    std::unique_ptr<CURL, void (*)(CURL*)> curl(net->easy_init(), net->easy_cleanup);
    if (!curl) return std::unexpected(std::string("the network library could not start"));
    Transfer t;
    t.net = net;
    t.curl = curl.get();
    t.cap = cap;
    t.on_chunk = on_chunk;
    std::array<char, CURL_ERROR_SIZE> error{};
    const char* protocols = o.allow_plain_http ? "http,https" : "https";
    CURL* c = curl.get();
    net->easy_setopt(c, CURLOPT_URL, url.c_str());
    net->easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    // Set for redirects too, because libcurl's default there also admits plain HTTP, and an HTTPS
    // address could otherwise lead to one.
    net->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    net->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    net->easy_setopt(c, CURLOPT_MAXREDIRS, o.max_redirects);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    net->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Turns answers of 400 and above into an error code, so that a server's error page is not
    // taken for the requested file.
    net->easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    net->easy_setopt(c, CURLOPT_CONNECTTIMEOUT, o.connect_timeout_s);
    // Only a stall ends a running transfer. There is no limit on the total time, so a large
    // download over a slow line can still finish.
    net->easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    net->easy_setopt(c, CURLOPT_LOW_SPEED_TIME, o.stall_timeout_s);
    // Refuses a file by its announced length, before the body arrives. The count in on_write
    // covers answers that announce none.
    net->easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
    // libcurl copies string options, so this temporary may go at once. The error buffer and the
    // Transfer are kept by pointer and must live until the transfer ends.
    net->easy_setopt(c, CURLOPT_USERAGENT, ("ORVANE-Yarro/" + o.current_version).c_str());
    net->easy_setopt(c, CURLOPT_ERRORBUFFER, error.data());
    net->easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
    net->easy_setopt(c, CURLOPT_WRITEDATA, &t);

    const CURLcode rc = net->easy_perform(c);
    long status = 0;
    net->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (rc == CURLE_HTTP_RETURNED_ERROR) return std::unexpected(text_format("the server answered HTTP {}", status));
    // Comes before the general error below, because a stop by on_write reaches here as a plain
    // write error, and only too_large tells the real reason.
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        return std::unexpected(text_format("the file is larger than {} bytes", cap));
    if (rc != CURLE_OK) return std::unexpected(std::string(error[0] ? error.data() : net->easy_strerror(rc)));
    // Catches what the 400-and-above rule lets through, such as a 304 or a redirect status without
    // a new address.
    if (status < 200 || status > 299) return std::unexpected(text_format("the server answered HTTP {}", status));
    return Fetched{status, std::move(t.body)};
}

std::string errno_text(int e) { return std::strerror(e); }

class LinuxUpdater final : public Updater {
public:
    explicit LinuxUpdater(LinuxUpdaterOptions o) : o_(std::move(o)) {}

    std::expected<UpdateCheck, std::string> check() override {
        std::string last;
        // Only a failed fetch moves on to the next endpoint. The first one that answers decides,
        // even if its list turns out to be unreadable. When all fail, the caller gets the last
        // one's reason.
        for (const auto& endpoint : o_.endpoints) {
            auto got = http_get(o_, endpoint, o_.max_list_bytes, nullptr);
            if (!got) {
                last = got.error();
                continue;
            }
            if (got->status == 204) return NoUpdate{};  // the server's way of saying "nothing new"
            const std::string_view text(reinterpret_cast<const char*>(got->body.data()), got->body.size());
            return update_list_read(text, o_.current_version, o_.platform);
        }
        return std::unexpected(last);
    }

    std::expected<std::vector<std::uint8_t>, std::string> download(const UpdateOffer& offer,
                                                                   const ChunkCallback& on_chunk) override {
        auto got = http_get(o_, offer.url, o_.max_download_bytes, &on_chunk);
        if (!got) return std::unexpected(got.error());
        return std::move(got->body);
    }

    std::expected<void, std::string> install(std::span<const std::uint8_t> bytes) override {
        return program_replace(o_.program, bytes);
    }

private:
    LinuxUpdaterOptions o_;
};

// Closes a descriptor and removes a side file unless released.
struct SideFile {
    std::string path;
    int fd = -1;
    // The two members are released separately: program_replace sets fd to -1 before it closes the
    // file itself, and clears path once the rename has used up the name.
    ~SideFile() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
    }
};

}  // namespace

// Fixed when the program is compiled, so it names the build and not the machine: a 32-bit x86
// program on a 64-bit system still asks for "linux-i686".
std::string linux_platform_key() {
#if defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__arm__)
    return "linux-armv7";
#elif defined(__i386__)
    return "linux-i686";
#elif defined(__riscv) && __riscv_xlen == 64
    return "linux-riscv64";
#else
    return "linux-unknown";
#endif
}

std::expected<UpdateCheck, std::string> update_list_read(std::string_view text, std::string_view current,
                                                         std::string_view platform) {
    nlohmann::json list;
    try {
        // The list is small and flat: refuse deep nesting instead of walking it.
        list = nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            // The exception leaves the parser and is caught below, so a list nested too deeply is
            // reported as invalid JSON.
            if (depth > kMaxListDepth) throw std::runtime_error("nested too deeply");
            return true;
        });
    } catch (const std::exception&) {
        return std::unexpected(std::string("the update list is not valid JSON"));
    }
    if (!list.is_object()) return std::unexpected(std::string("the update list is not a JSON object"));
    const auto version = list.find("version");
    if (version == list.end() || !version->is_string() || !semver_parse(version->get<std::string>()))
        return std::unexpected(std::string("the update list has no valid \"version\""));
    const auto running = semver_parse(current);
    if (!running) return std::unexpected(text_format("the running version {} is not a valid version", current));
    // Equal versions count as nothing new, and an older list never leads to a downgrade. As this
    // comes before "platforms" is read, a fault in that part goes unreported unless the version is
    // newer.
    if (*semver_parse(version->get<std::string>()) <= *running) return NoUpdate{};

    const auto platforms = list.find("platforms");
    if (platforms == list.end() || !platforms->is_object())
        return std::unexpected(std::string("the update list has no \"platforms\" object"));
    const auto entry = platforms->find(std::string(platform));
    if (entry == platforms->end()) return NoUpdate{};  // no build of this release for this machine
    if (!entry->is_object()) return std::unexpected(text_format("the update list's \"{}\" is not an object", platform));
    UpdateOffer offer;
    offer.version = version->get<std::string>();
    // Both fields must be non-empty strings. The offer is returned only after the loop, so a
    // half-filled one never gets out.
    for (auto [key, out] : {std::pair{"url", &offer.url}, std::pair{"signature", &offer.signature}}) {
        const auto v = entry->find(key);
        if (v == entry->end() || !v->is_string() || v->get_ref<const std::string&>().empty())
            return std::unexpected(text_format("the update list's \"{}\" has no \"{}\"", platform, key));
        *out = v->get<std::string>();
    }
    return offer;
}

std::expected<void, std::string> program_replace(const std::filesystem::path& program,
                                                 std::span<const std::uint8_t> bytes) {
    if (program.empty() || !program.has_filename()) return std::unexpected(std::string("the program's place is unknown"));
    // A bare file name has no parent, so the current folder is used. The side file must share the
    // program's folder, because a rename is atomic only within one file system.
    const std::filesystem::path dir = program.has_parent_path() ? program.parent_path() : ".";

    // Used when no program exists at that place yet, which the ENOENT case below accepts.
    mode_t mode = 0755;
    struct stat st {};
    if (::stat(program.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return std::unexpected(text_format("{} is not a regular file", program.string()));
        mode = st.st_mode & 0777;  // never carries set-id bits over
    } else if (errno != ENOENT) {
        return std::unexpected(text_format("{} cannot be read: {}", program.string(), errno_text(errno)));
    }

    // A fresh name per install, so two installs never write into one file.
    const std::string suffix = ".partial";
    std::string name = (dir / (program.filename().string() + ".XXXXXX" + suffix)).string();
    SideFile side;
    // Replaces the X characters in name with the ones it chose; the suffix length tells it to
    // leave ".partial" alone. The path goes into side only after this succeeds, so a failed
    // creation removes nothing.
    side.fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (side.fd < 0)
        return std::unexpected(text_format("the folder {} is not writable: {}", dir.string(), errno_text(errno)));
    side.path = name;

    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked, so the loop goes on from the count done so far.
        const ssize_t n = ::write(side.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(text_format("writing {} failed: {}", name, errno_text(errno)));
        }
        done += static_cast<std::size_t>(n);
    }
    // The mode is set explicitly because the side file starts out readable and writable by its
    // owner only. The content must reach the disk before the rename, or a crash could leave the
    // program's name on an incomplete file.
    if (::fchmod(side.fd, mode) != 0 || ::fsync(side.fd) != 0)
        return std::unexpected(text_format("writing {} failed: {}", name, errno_text(errno)));
    // Taken out of side before closing, so the destructor cannot close the same number again after
    // it may have gone to another file.
    const int fd = side.fd;
    side.fd = -1;
    if (::close(fd) != 0) return std::unexpected(text_format("writing {} failed: {}", name, errno_text(errno)));
    // Until this succeeds the old program is untouched. A process already running from it keeps
    // its old file afterwards.
    if (::rename(name.c_str(), program.c_str()) != 0)
        return std::unexpected(text_format("{} could not be replaced: {}", program.string(), errno_text(errno)));
    side.path.clear();  // it is the program now

    // The rename itself is made durable by flushing the folder.
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    // Also reached when the folder could not be opened or flushed: the new program is already in
    // place, so that does not count as a failed install.
    return {};
}

std::expected<std::unique_ptr<Updater>, std::string> linux_updater_build(std::string_view key,
                                                                         LinuxUpdaterOptions options) {
    // The key is only tested for being blank and is not kept, so a malformed one shows up at
    // verification and not here.
    if (key.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return std::unexpected(std::string("The updater has no public key."));
    if (options.endpoints.empty()) return std::unexpected(std::string("The updater has no update address."));
    // update_list_read needs the same parse; testing it now reports a bad version before anything
    // is fetched.
    if (!semver_parse(options.current_version))
        return std::unexpected(text_format("The updater cannot read the running version {}.", options.current_version));
    if (options.program.empty()) return std::unexpected(std::string("The updater cannot find the running program."));
    return std::make_unique<LinuxUpdater>(std::move(options));
}

}  // namespace orvane::release
