#pragma once
// Keys and signatures made by the real `minisign` program in a temporary folder, and a loopback
// HTTP server that plays the release server.
#include <httplib.h>
#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/temp_folder.hpp"

namespace orvane::test {

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

// Single quotes for the shell.
inline std::string shell_quoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// One key pair of the `minisign` program.
class MinisignKey {
public:
    explicit MinisignKey(const std::string& name) : dir_("orvane-release-key-" + name + "-") {
        run("minisign -G -W -p " + shell_quoted(pub().string()) + " -s " + shell_quoted(sec().string()));
    }

    // The public-key file as minisign writes it, and its base64 form (the release key's form).
    std::string key_file() const { return read_file(pub()); }
    std::string release_key() const { return base64(key_file()); }

    // A signature file of `data` with `trusted` as its trusted comment; legacy: the "Ed" form.
    std::string sign(std::string_view data, const std::string& trusted = "timestamp:1700000000\tfile:data",
                     bool legacy = false) const {
        const auto file = dir_.path / ("data" + std::to_string(++count_));
        write_file(file, data);
        const auto sig = file.string() + ".minisig";
        run("minisign -S -q " + std::string(legacy ? "-l " : "") + "-s " + shell_quoted(sec().string()) + " -m " +
            shell_quoted(file.string()) + " -x " + shell_quoted(sig) + " -t " + shell_quoted(trusted));
        return read_file(sig);
    }

private:
    static void run(const std::string& command) {
        if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0)
            throw std::runtime_error("failed: " + command);
    }
    std::filesystem::path pub() const { return dir_.path / "key.pub"; }
    std::filesystem::path sec() const { return dir_.path / "key.sec"; }

    TempFolder dir_;
    mutable int count_ = 0;
};

// The maker's release server on 127.0.0.1: the update list and the program files, by path.
class ReleaseServer {
public:
    ReleaseServer() {
        server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() only ends a server that is already running.
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ReleaseServer() {
        server_.stop();
        thread_.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // A file with its length announced.
    void put(const std::string& path, std::string body) { set(path, {std::move(body), Kind::sized, {}}); }
    // A file sent in chunks of `chunk` bytes without a length.
    void put_chunked(const std::string& path, std::string body, std::size_t chunk = 1000) {
        set(path, {std::move(body), Kind::chunked, {}, chunk});
    }
    void redirect(const std::string& path, const std::string& to) { set(path, {{}, Kind::redirect, to}); }
    void status(const std::string& path, int code) { set(path, {{}, Kind::status, {}, 0, code}); }

private:
    enum class Kind { sized, chunked, redirect, status };
    struct Entry {
        std::string body;
        Kind kind = Kind::sized;
        std::string target;
        std::size_t chunk = 1000;
        int code = 200;
    };
    void set(const std::string& path, Entry e) {
        std::lock_guard lock(mutex_);
        files_[path] = std::move(e);
    }
    void answer(const httplib::Request& req, httplib::Response& res) {
        Entry e;
        {
            std::lock_guard lock(mutex_);
            auto it = files_.find(req.path);
            if (it == files_.end()) {
                res.status = 404;
                return;
            }
            e = it->second;
        }
        switch (e.kind) {
        case Kind::sized: res.set_content(e.body, "application/octet-stream"); break;
        case Kind::redirect: res.set_redirect(e.target); break;
        case Kind::status: res.status = e.code; break;
        case Kind::chunked:
            res.set_chunked_content_provider("application/octet-stream",
                                             [body = e.body, chunk = e.chunk](std::size_t offset, httplib::DataSink& sink) {
                                                 if (offset < body.size())
                                                     sink.write(body.data() + offset, std::min(chunk, body.size() - offset));
                                                 if (offset + chunk >= body.size()) sink.done();
                                                 return true;
                                             });
            break;
        }
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::string, Entry> files_;
};

}  // namespace orvane::test
