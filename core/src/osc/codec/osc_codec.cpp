/*
 * Converts OSC packets between their form in memory and the wire form, which is big-endian and
 * aligned to four bytes. Encoding appends to one Writer: a message writes its address, its type
 * tags and then its argument bytes, and a bundle writes its elements by recursion. Decoding moves
 * a bounds-checked Reader over the bytes and lets the type tags decide how the argument bytes are
 * read, so tags and data must keep the same order in both directions. The first error ends the
 * work and comes back as text.
 */
#include "osc/codec/osc_codec.hpp"

#include <bit>
#include <cstring>
#include <limits>

#include "common/text_format.hpp"

namespace orvane {

namespace {

// The length is given because the tag's closing NUL belongs to it; a view made from the literal
// alone would stop after seven characters.
constexpr std::string_view kBundleTag{"#bundle\0", 8};
// The largest size that still fits a signed 32-bit field.
constexpr std::size_t kMaxBytes = 0x7fffffff;

// Rounds up to a multiple of four: 5 becomes 8, while 8 and 0 stay as they are.
std::size_t pad4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// ---- encoding -------------------------------------------------------------------------------

class Writer {
public:
    std::vector<std::uint8_t> out;

    void u32(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    }
    void u64(std::uint64_t v) {
        for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
    }
    // Adds one to four zero bytes, so there is a terminator even when the text already fills its
    // last word: "abc" takes 4 bytes and "abcd" takes 8.
    void padded(std::string_view text) {
        out.insert(out.end(), text.begin(), text.end());
        out.resize(out.size() + (4 - text.size() % 4), 0);  // the terminator and the padding
    }
    // Pads the whole output, not the blob alone. This works because whatever was written before it
    // already ends on a multiple of four. Unlike a text, an empty blob adds nothing.
    void bytes(std::span<const std::uint8_t> b) {
        out.insert(out.end(), b.begin(), b.end());
        out.resize(pad4(out.size()), 0);
    }
};

// A reader ends a text at its first NUL, so one inside would cut the text short and shift
// everything behind it.
std::expected<void, std::string> text_check(std::string_view text, std::string_view what) {
    if (text.find('\0') != std::string_view::npos) return std::unexpected(text_format("{} holds a NUL character", what));
    return {};
}

// Appends the tags depth first, with brackets around an array: an int32 followed by an array of
// two floats gives "i[ff]". args_write walks the arguments in the same order, and the two must
// stay in step.
std::expected<void, std::string> tags_of(const std::vector<OscArg>& args, std::string& tags, std::size_t depth) {
    // message_write runs this before args_write, so the limit also bounds the recursion there.
    if (depth > kOscMaxNesting) return std::unexpected(std::string("arrays nested too deep"));
    for (const auto& a : args) {
        if (const auto* arr = a.get_if<OscArray>()) {
            tags += '[';
            if (auto r = tags_of(*arr, tags, depth + 1); !r) return r;
            tags += ']';
        } else {
            tags += osc_arg_tag(a);
        }
    }
    return {};
}

std::expected<void, std::string> args_write(Writer& w, const std::vector<OscArg>& args) {
    for (const auto& a : args) {
        // Starts as success. The visitor cannot return from the enclosing function, so it reports
        // a failure through this variable.
        std::expected<void, std::string> r;
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::int32_t>) {
                    w.u32(static_cast<std::uint32_t>(v));
                } else if constexpr (std::is_same_v<T, float>) {
                    w.u32(std::bit_cast<std::uint32_t>(v));
                } else if constexpr (std::is_same_v<T, std::string>) {
                    r = text_check(v, "a string argument");
                    if (r) w.padded(v);
                } else if constexpr (std::is_same_v<T, OscBlob>) {
                    if (v.size() > kMaxBytes) {
                        r = std::unexpected(std::string("a blob is too large"));
                        return;
                    }
                    // The size field carries the true length without the padding; a reader works
                    // out the padding from it.
                    w.u32(static_cast<std::uint32_t>(v.size()));
                    w.bytes(v);
                } else if constexpr (std::is_same_v<T, OscTimeTag>) {
                    w.u64(v.value);
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    w.u64(static_cast<std::uint64_t>(v));
                } else if constexpr (std::is_same_v<T, double>) {
                    w.u64(std::bit_cast<std::uint64_t>(v));
                } else if constexpr (std::is_same_v<T, OscChar>) {
                    // Going through an unsigned byte keeps a char above 0x7f from being
                    // sign-extended: 0xE9 is written as 000000E9, not FFFFFFE9.
                    w.u32(static_cast<std::uint8_t>(v.value));
                } else if constexpr (std::is_same_v<T, OscRgba>) {
                    w.out.insert(w.out.end(), {v.r, v.g, v.b, v.a});
                } else if constexpr (std::is_same_v<T, OscMidi>) {
                    w.out.insert(w.out.end(), v.bytes.begin(), v.bytes.end());
                } else if constexpr (std::is_same_v<T, OscArray>) {
                    // An array leaves no mark in the data: its elements follow in line, and only
                    // the brackets in the tags show where it begins and ends.
                    r = args_write(w, v);
                }
                // bool, nil and infinitum live in the type tags alone.
            },
            a.value);
        if (!r) return r;
    }
    return {};
}

std::expected<void, std::string> message_write(Writer& w, const OscMessage& m) {
    if (m.address.empty() || m.address.front() != '/')
        return std::unexpected(text_format("the address `{}` does not start with /", osc_text_escape(m.address)));
    if (auto r = text_check(m.address, "the address"); !r) return r;
    // The comma is written even when there are no arguments. "/ping" alone then takes 8 bytes for
    // the address and 4 for the tags, 12 in all.
    std::string tags = ",";
    // Depth counts arrays, as the reader counts them: the top-level arguments are at depth 0.
    if (auto r = tags_of(m.args, tags, 0); !r) return r;
    w.padded(m.address);
    w.padded(tags);
    return args_write(w, m.args);
}

std::expected<void, std::string> packet_write(Writer& w, const OscPacket& p, std::size_t depth) {
    if (const auto* m = p.message()) return message_write(w, *m);
    const OscBundle* b = p.bundle();
    if (!b) return std::unexpected(std::string("an empty packet"));
    // The outermost packet has depth 1, so kOscMaxNesting bundles may lie inside one another.
    // Messages are not counted, as they are handled above.
    if (depth > kOscMaxNesting) return std::unexpected(std::string("bundles nested too deep"));
    w.out.insert(w.out.end(), kBundleTag.begin(), kBundleTag.end());
    w.u64(b->time.value);
    for (const auto& e : b->elements) {
        // The size of an element is known only once it is written, so four bytes are held free and
        // filled in afterwards. The place is kept as an index, because the vector may move its
        // storage while it grows.
        const std::size_t at = w.out.size();
        w.u32(0);
        if (auto r = packet_write(w, e, depth + 1); !r) return r;
        // The size field does not count itself: the 12-byte "/ping" message is recorded as 12.
        const std::size_t size = w.out.size() - at - 4;
        if (size > kMaxBytes) return std::unexpected(std::string("a bundle element is too large"));
        for (int i = 0; i < 4; ++i) w.out[at + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    }
    return {};
}

// ---- decoding -------------------------------------------------------------------------------
// Decoding writes into the packet it is given and reuses what that packet already holds (its address,
// argument lists, texts, blobs, bundle elements), so a receiver that decodes into the same packet
// again and again stops allocating once the packets it sees have been seen before. Type tags are
// read in place, and open arrays are kept on a fixed stack.

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}

    std::size_t pos() const { return pos_; }
    std::size_t left() const { return b_.size() - pos_; }
    bool at_end() const { return pos_ >= b_.size(); }

    // `what` names the field in the error text. Nothing is consumed when fewer than four bytes are
    // left.
    std::expected<std::uint32_t, std::string> u32(std::string_view what) {
        if (left() < 4) return std::unexpected(text_format("{} is cut off at byte {}", what, pos_));
        const std::uint8_t* p = b_.data() + pos_;
        pos_ += 4;
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    }
    // The high half comes first. If only the low half is missing, the position has already moved
    // by four, but the error ends the decoding anyway.
    std::expected<std::uint64_t, std::string> u64(std::string_view what) {
        auto hi = u32(what);
        if (!hi) return std::unexpected(hi.error());
        auto lo = u32(what);
        if (!lo) return std::unexpected(lo.error());
        return (std::uint64_t{*hi} << 32) | *lo;
    }
    // A NUL-terminated, padded text, seen where it stands in the bytes.
    std::expected<std::string_view, std::string> padded(std::string_view what) {
        const auto* start = b_.data() + pos_;
        const void* nul = std::memchr(start, 0, left());
        if (!nul) return std::unexpected(text_format("{} at byte {} has no terminating NUL", what, pos_));
        const std::size_t len = static_cast<const std::uint8_t*>(nul) - start;
        // Counts the terminator before rounding: a text of 4 characters occupies 8 bytes, one of 3
        // occupies 4.
        const std::size_t span = pad4(len + 1);
        if (span > left()) return std::unexpected(text_format("{} at byte {} is cut off", what, pos_));
        pos_ += span;
        // The view points into the received bytes and is valid only as long as they are; callers
        // copy what they keep.
        return std::string_view(reinterpret_cast<const char*>(start), len);
    }
    std::expected<std::span<const std::uint8_t>, std::string> blob() {
        auto size = u32("a blob size");
        if (!size) return std::unexpected(size.error());
        // Both tests matter: a blob of 5 bytes with 6 left fits by itself, but its padded length
        // of 8 does not.
        if (*size > left() || pad4(*size) > left())
            return std::unexpected(text_format("a blob of {} bytes at byte {} is cut off", *size, pos_));
        auto out = b_.subspan(pos_, *size);
        pos_ += pad4(*size);
        return out;
    }
    std::expected<std::array<std::uint8_t, 4>, std::string> four(std::string_view what) {
        if (left() < 4) return std::unexpected(text_format("{} is cut off at byte {}", what, pos_));
        std::array<std::uint8_t, 4> v{b_[pos_], b_[pos_ + 1], b_[pos_ + 2], b_[pos_ + 3]};
        pos_ += 4;
        return v;
    }
    // Makes no bounds test of its own; packet_read compares the size with left() before calling
    // it.
    std::span<const std::uint8_t> take(std::size_t n) {
        auto s = b_.subspan(pos_, n);
        pos_ += n;
        return s;
    }

private:
    std::span<const std::uint8_t> b_;
    // Does not go past the end of the bytes, which keeps the subtraction in left() from wrapping.
    std::size_t pos_ = 0;
};

// The alternative T of the value, made if it holds another one.
template <class T>
T& hold(OscArg::Value& v) {
    // A value that already has the right type is kept so that its storage can be reused. It still
    // holds the old contents, so the caller must overwrite them.
    if (T* held = std::get_if<T>(&v)) return *held;
    return v.emplace<T>();
}

// Reads one argument of the tag into the value.
std::expected<void, std::string> arg_read(Reader& r, char tag, OscArg::Value& into) {
    // The data is read before the value is touched, so a failed read leaves the old value in
    // place.
    switch (tag) {
        case 'i': {
            auto v = r.u32("an int32");
            if (!v) return std::unexpected(v.error());
            into.emplace<std::int32_t>(static_cast<std::int32_t>(*v));
            return {};
        }
        case 'f': {
            auto v = r.u32("a float32");
            if (!v) return std::unexpected(v.error());
            into.emplace<float>(std::bit_cast<float>(*v));
            return {};
        }
        // Both tags end as a std::string, so which of the two was sent is not kept.
        case 's':
        case 'S': {
            auto v = r.padded("a string");
            if (!v) return std::unexpected(v.error());
            hold<std::string>(into).assign(*v);
            return {};
        }
        case 'b': {
            auto v = r.blob();
            if (!v) return std::unexpected(v.error());
            hold<OscBlob>(into).assign(v->begin(), v->end());
            return {};
        }
        case 't': {
            auto v = r.u64("a time tag");
            if (!v) return std::unexpected(v.error());
            into.emplace<OscTimeTag>(OscTimeTag{*v});
            return {};
        }
        case 'h': {
            auto v = r.u64("an int64");
            if (!v) return std::unexpected(v.error());
            into.emplace<std::int64_t>(static_cast<std::int64_t>(*v));
            return {};
        }
        case 'd': {
            auto v = r.u64("a double");
            if (!v) return std::unexpected(v.error());
            into.emplace<double>(std::bit_cast<double>(*v));
            return {};
        }
        case 'c': {
            auto v = r.u32("a char");
            if (!v) return std::unexpected(v.error());
            // The character travels in the lowest byte of a 32-bit word; the upper three are
            // ignored.
            into.emplace<OscChar>(OscChar{static_cast<char>(*v & 0xff)});
            return {};
        }
        case 'r': {
            auto v = r.four("an RGBA colour");
            if (!v) return std::unexpected(v.error());
            into.emplace<OscRgba>(OscRgba{(*v)[0], (*v)[1], (*v)[2], (*v)[3]});
            return {};
        }
        case 'm': {
            auto v = r.four("a MIDI message");
            if (!v) return std::unexpected(v.error());
            into.emplace<OscMidi>(OscMidi{*v});
            return {};
        }
        // These four are complete with the tag itself and consume no argument bytes.
        case 'T': into.emplace<bool>(true); return {};
        case 'F': into.emplace<bool>(false); return {};
        case 'N': into.emplace<OscNil>(); return {};
        case 'I': into.emplace<OscInfinitum>(); return {};
        default: break;
    }
    const auto byte = static_cast<unsigned char>(tag);
    if (byte < 0x20 || byte >= 0x7f) return std::unexpected(text_format("unknown type tag 0x{}", byte));
    return std::unexpected(text_format("unknown type tag '{}'", std::string(1, tag)));
}

// The next slot of a list being filled: an element left from an earlier packet, or a new one.
OscArg::Value& slot(std::vector<OscArg>& list, std::size_t& filled) {
    // `filled` counts the elements that belong to the current message; those beyond it are
    // leftovers, cut off once the list is complete. Adding an element may move the list, so a
    // reference returned earlier for the same list must no longer be used.
    if (filled == list.size()) list.emplace_back();
    return list[filled++].value;
}

std::expected<void, std::string> message_read(Reader& r, OscMessage& m) {
    auto address = r.padded("the address");
    if (!address) return std::unexpected(address.error());
    if (address->empty() || address->front() != '/')
        return std::unexpected(text_format("the address `{}` does not start with /", osc_text_escape(*address)));
    // Replaces the address in place, reusing its storage. From here on a later error leaves the
    // message partly new and partly old.
    m.address.assign(*address);
    if (r.at_end()) {  // no type tags: no arguments
        m.args.clear();
        return {};
    }
    auto tags = r.padded("the type tags");
    if (!tags) return std::unexpected(tags.error());
    if (tags->empty() || tags->front() != ',') return std::unexpected(std::string("the type tags do not start with ,"));

    // The lists being filled, innermost last: the arguments, then each open array. A fixed stack, so
    // a long run of "[" costs neither recursion nor allocation.
    struct Open {
        std::vector<OscArg>* list;
        std::size_t filled;
    };
    // One entry for the top-level arguments and one for each permitted level of arrays.
    std::array<Open, kOscMaxNesting + 1> open;
    std::size_t depth = 0;
    open[0] = {&m.args, 0};
    for (std::size_t i = 1; i < tags->size(); ++i) {
        const char tag = (*tags)[i];
        Open& top = open[depth];
        if (tag == '[') {
            if (depth >= kOscMaxNesting) return std::unexpected(std::string("arrays nested too deep"));
            // The pointer to the inner list stays valid because the outer list gets no further
            // element until this array is closed.
            open[++depth] = {&hold<OscArray>(slot(*top.list, top.filled)), 0};
        } else if (tag == ']') {
            if (depth == 0) return std::unexpected(std::string("a ] without its ["));
            // Drops what an earlier, longer array left behind: after [1 2 3], decoding [7] into
            // the same place must give one element.
            top.list->resize(top.filled);
            --depth;
        } else {
            if (auto a = arg_read(r, tag, slot(*top.list, top.filled)); !a) return a;
        }
    }
    // A missing "]" can show only here, after all the tags have been read.
    if (depth != 0) return std::unexpected(std::string("a [ without its ]"));
    m.args.resize(open[0].filled);
    return {};
}

// The message of the packet, made if it holds a bundle.
OscMessage& message_of(OscPacket& p) {
    if (auto* m = std::get_if<OscMessage>(&p.content)) return *m;
    return p.content.emplace<OscMessage>();
}

OscBundle& bundle_of(OscPacket& p) {
    auto* list = std::get_if<std::vector<OscBundle>>(&p.content);
    if (!list) list = &p.content.emplace<std::vector<OscBundle>>();
    // Creates the bundle when the list is new and otherwise keeps the existing one, with the
    // elements and buffers it holds.
    list->resize(1);
    return list->front();
}

// Tells a bundle from a message by the first bytes and calls itself for the elements of a bundle.
// A nested call sees only the bytes of its own element, so a damaged element cannot read into its
// neighbour.
std::expected<void, std::string> packet_read(std::span<const std::uint8_t> bytes, std::size_t depth, OscPacket& into) {
    if (bytes.empty()) return std::unexpected(std::string("empty packet"));
    if (bytes.size() >= kBundleTag.size() &&
        std::memcmp(bytes.data(), kBundleTag.data(), kBundleTag.size()) == 0) {
        if (depth > kOscMaxNesting) return std::unexpected(std::string("bundles nested too deep"));
        Reader r(bytes.subspan(kBundleTag.size()));
        auto time = r.u64("the bundle time tag");
        if (!time) return std::unexpected(time.error());
        OscBundle& b = bundle_of(into);
        b.time = OscTimeTag{*time};
        std::size_t filled = 0;
        while (!r.at_end()) {
            auto size = r.u32("a bundle element size");
            if (!size) return std::unexpected(size.error());
            // The zero test comes first, as an element has to hold something. A size of 10 fails
            // as no multiple of four, and the comparison with left() is what take below relies on.
            if (*size == 0 || *size % 4 != 0 || *size > r.left())
                return std::unexpected(text_format("a bundle element of {} bytes does not fit", *size));
            // Uses an element from an earlier decode where there is one and adds a new one only
            // when they run out.
            if (filled == b.elements.size()) b.elements.emplace_back();
            if (auto e = packet_read(r.take(*size), depth + 1, b.elements[filled++]); !e) return e;
        }
        // Removes elements left over from an earlier bundle that had more of them.
        b.elements.resize(filled);
        return {};
    }
    if (bytes.front() != '/') return std::unexpected(std::string("neither a message nor a bundle"));
    Reader r(bytes);
    return message_read(r, message_of(into));
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> osc_encode(const OscPacket& packet) {
    Writer w;
    if (auto r = packet_write(w, packet, 1); !r) return std::unexpected(r.error());
    // Only blobs and bundle elements are measured while writing, so the finished packet is
    // measured once more as a whole.
    if (w.out.size() > kMaxBytes) return std::unexpected(std::string("the packet is too large"));
    // A member of a local object is not moved on return by itself; without std::move the whole
    // buffer would be copied.
    return std::move(w.out);
}

// Writes the message directly, so the caller need not wrap it in a packet first.
std::expected<std::vector<std::uint8_t>, std::string> osc_encode_message(const OscMessage& message) {
    Writer w;
    if (auto r = message_write(w, message); !r) return std::unexpected(r.error());
    return std::move(w.out);
}

std::expected<OscPacket, std::string> osc_decode(std::span<const std::uint8_t> bytes) {
    // Starts from an empty packet, so an error leaves nothing half-filled for the caller to see.
    OscPacket packet;
    if (auto r = packet_read(bytes, 1, packet); !r) return std::unexpected(r.error());
    return packet;
}

// After an error the packet may hold a mix of new and earlier contents. It must not be read then,
// but it can serve as the target of the next decode.
std::expected<void, std::string> osc_decode_into(std::span<const std::uint8_t> bytes, OscPacket& packet) {
    return packet_read(bytes, 1, packet);
}

}  // namespace orvane
