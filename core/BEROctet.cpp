/*
 * Turns BER bytes into a tree of elements and back. Decoding recurses through constructed
 * elements, and each level keeps its own bytes besides its content or children. Encoding returns
 * those bytes while nothing at or below the element has changed; otherwise it rebuilds the header
 * and joins the children's encodings, so untouched subtrees stay byte for byte the same. The
 * object identifier and time setters store through Data, which marks the change, and the searches
 * walk the same tree and return pointers into it.
 */
#include "core/BEROctet.h"

#include <limits>
#include <sstream>
#include <stdexcept>

namespace {

constexpr std::uint32_t TagObjectIdentifier = 6;
constexpr std::uint32_t TagUtcTime = 23;
constexpr std::uint32_t TagGeneralizedTime = 24;
// Largest value that still takes seven more bits within 32 bits, and eight more within 31.
constexpr std::uint32_t MaxBeforeSevenBits = 0x1FFFFFF;
// 0x7FFFFF shifted by eight bits plus 0xFF gives 0x7FFFFFFF, the largest length the decoder
// accepts.
constexpr std::uint32_t MaxBeforeEightBits = 0x7FFFFF;

// Being noreturn lets Time() end in this call without returning a value.
[[noreturn]] void fail(const char* word) { throw std::runtime_error(word); }

// Splits the value into 7-bit groups, lowest first, then writes them highest first with the top
// bit set on all but the last. 840 is 6 * 128 + 72 and becomes 86 48; zero still yields one byte.
void appendBase128(BEROctet::Bytes& out, std::uint64_t value) {
    // 64 bits in groups of seven need at most ten groups.
    unsigned char groups[10];
    int count = 0;
    do {
        groups[count++] = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (count-- > 1) out.push_back(groups[count] | 0x80);
    out.push_back(groups[0]);
}

// Reads a token made only of decimal digits; values beyond 64 bits saturate.
bool parseNumber(const std::string& token, std::uint64_t& value) {
    if (token.empty()) return false;
    value = 0;
    for (const char c : token) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // The test comes before the multiplication, so the value cannot wrap round to a small
        // number that would pass the callers' range checks.
        value = value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10
                    ? std::numeric_limits<std::uint64_t>::max()
                    : value * 10 + digit;
    }
    return true;
}

// Looks at the first count characters only; what follows them is not examined.
bool isDigits(const std::string& text, std::size_t count) {
    if (text.size() < count) return false;
    for (std::size_t i = 0; i < count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

}  // namespace

BEROctet::BEROctet() = default;

BEROctet::BEROctet(const Bytes& bytes) { decode(bytes.data(), bytes.size(), 1); }

// A new element starts as modified, so Octet() builds it from its fields and not from the empty
// stored encoding.
BEROctet::BEROctet(TagClass tagClass, bool constructed, std::uint32_t tag, bool definite)
    : tagClass_(tagClass), constructed_(constructed), tag_(tag), definite_(definite) {
    // Indefinite content ends at a 00 00 marker, which could not be told from the raw bytes of a
    // primitive value.
    if (!constructed && !definite) fail("BERPrimitiveIndefiniteLength");
}

BEROctet::BEROctet(const BEROctet& other)
    : encoding_(other.encoding_),
      tagClass_(other.tagClass_),
      constructed_(other.constructed_),
      tag_(other.tag_),
      definite_(other.definite_),
      modified_(other.modified_),
      data_(other.data_) {
    // Children are uniquely owned, so the copy clones the whole subtree. It also takes over the
    // stored bytes and the flag, and so encodes exactly like the source.
    children_.reserve(other.children_.size());
    for (const auto& child : other.children_) children_.push_back(std::make_unique<BEROctet>(*child));
}

BEROctet& BEROctet::operator=(const BEROctet& other) {
    // The copy is finished before anything here is replaced, so assigning from one of this
    // element's own descendants works and a failed copy changes nothing.
    if (this != &other) *this = BEROctet(other);
    return *this;
}

// Decoding goes into a temporary, so bytes that fail to decode leave this element as it was.
void BEROctet::Decode(const Bytes& bytes) { *this = BEROctet(bytes); }

void BEROctet::decode(const unsigned char* begin, std::size_t size, unsigned int depth) {
    if (depth > MaxNesting) fail("BERNestingTooDeep");
    if (size == 0) fail("BEREmptyOctet");

    std::size_t pos = 0;
    const unsigned char first = begin[pos++];
    // The first byte holds class, constructed bit and tag: 0x30 is universal, constructed, tag 16.
    constructed_ = (first & 0x20) != 0;
    tagClass_ = static_cast<TagClass>(first >> 6);
    tag_ = first & 0x1F;
    // Low bits of 0x1F mean the tag follows in 7-bit groups: 7F 21 is application class,
    // constructed, tag 33.
    if (tag_ == 0x1F) {
        tag_ = 0;
        unsigned char byte;
        do {
            if (pos >= size) fail("BERUnexpectedEndOfOctet");
            byte = begin[pos++];
            if (tag_ > MaxBeforeSevenBits) fail("BERTagValueOverflow");
            tag_ = (tag_ << 7) | (byte & 0x7F);
        } while ((byte & 0x80) != 0);
    }

    if (pos >= size) fail("BERUnexpectedEndOfOctet");
    const unsigned char lengthByte = begin[pos++];
    std::uint32_t length = lengthByte;
    // Only definite lengths are decoded, although Octet() can write the indefinite form.
    if (lengthByte == 0x80) fail("BERUnexpectedIndefiniteLength");
    // Above 0x80 the low seven bits count the length bytes that follow: 82 01 00 gives 1, then
    // 256.
    if (lengthByte > 0x80) {
        length = 0;
        for (unsigned int count = lengthByte & 0x7F; count > 0; --count) {
            if (pos >= size) fail("BERUnexpectedEndOfOctet");
            if (length > MaxBeforeEightBits) fail("BERDataOverflow");
            length = (length << 8) | begin[pos++];
        }
    }
    // Comparing with the bytes left avoids a sum that could overflow; pos never exceeds size here.
    if (length > size - pos) fail("BERInconsistentDataLength");

    const std::size_t total = pos + length;
    // Trailing bytes are left out, because the parent's loop advances by the size of this
    // encoding.
    encoding_.assign(begin, begin + total);
    modified_ = false;
    definite_ = true;
    data_.clear();
    children_.clear();
    if (!constructed_) {
        data_.assign(begin + pos, begin + total);
        return;
    }
    while (pos < total) {
        auto child = std::make_unique<BEROctet>();
        // A child sees only the rest of its parent's content, so its length cannot reach past the
        // parent's end.
        child->decode(begin + pos, total - pos, depth + 1);
        pos += child->encoding_.size();
        children_.push_back(std::move(child));
    }
}

BEROctet::Bytes BEROctet::Octet() const {
    // This keeps even unusual encodings: a length written as 81 05 stays so until a change causes
    // a rebuild with the short form 05.
    if (!Modified()) return encoding_;
    Bytes out = IdentOctets(tagClass_, constructed_, tag_);
    const Bytes data = Data();
    if (definite_) {
        const Bytes length = LengthOctets(static_cast<std::uint32_t>(data.size()));
        out.insert(out.end(), length.begin(), length.end());
    } else {
        out.push_back(0x80);
    }
    out.insert(out.end(), data.begin(), data.end());
    if (!definite_) out.insert(out.end(), {0x00, 0x00});
    return out;
}

BEROctet::Bytes BEROctet::Data() const {
    if (!constructed_) return data_;
    Bytes out;
    for (const auto& child : children_) {
        const Bytes octet = child->Octet();
        out.insert(out.end(), octet.begin(), octet.end());
    }
    return out;
}

// Only primitive elements take raw content; a constructed one changes through Insert or through
// its children.
void BEROctet::Data(const Bytes& data) {
    if (constructed_) fail("BERInconsistentOperation");
    data_ = data;
    modified_ = true;
}

// The pointers stay owned by this element. They survive a later Insert, but not decoding or
// assigning over the element. Changes made through them are noticed when the parent is encoded.
std::vector<BEROctet*> BEROctet::SubOctetList() const {
    if (!constructed_) fail("BERInconsistentOperation");
    std::vector<BEROctet*> list;
    list.reserve(children_.size());
    for (const auto& child : children_) list.push_back(child.get());
    return list;
}

void BEROctet::Insert(const BEROctet& child) {
    if (!constructed_) fail("BERInconsistentOperation");
    // Stores a copy, so later changes to the caller's element do not reach the tree.
    children_.push_back(std::make_unique<BEROctet>(child));
    modified_ = true;
}

// Children have no link to their parent, so a change is found by asking downwards, not by flagging
// ancestors.
bool BEROctet::Modified() const {
    if (modified_) return true;
    for (const auto& child : children_)
        if (child->Modified()) return true;
    return false;
}

std::string BEROctet::ObjectID() const {
    if (!isUniversalTag(TagObjectIdentifier)) fail("BERInconsistentOperation");
    if (data_.empty()) fail("BEREmptyOctet");

    std::ostringstream text;
    std::size_t i = 0;
    bool firstSubIdentifier = true;
    while (i < data_.size()) {
        std::uint32_t value = 0;
        unsigned char byte;
        do {
            byte = data_[i++];
            // A set top bit promises another byte; checking here prevents a read past the end.
            if ((byte & 0x80) != 0 && i >= data_.size()) fail("BERUnexpectedEndOfOctet");
            if (value > MaxBeforeSevenBits) fail("BEROIDSubIdentifierOverflow");
            value = (value << 7) | (byte & 0x7F);
        } while ((byte & 0x80) != 0);

        if (firstSubIdentifier) {
            // The first number packs two arcs as 40 * first + second. 42 gives "1 2" and 85 gives
            // "2 5"; everything from 80 up belongs to arc 2, whose second arc may exceed 39.
            const std::uint32_t arc = value < 40 ? 0 : value < 80 ? 1 : 2;
            text << arc << ' ' << (value - 40 * arc);
            firstSubIdentifier = false;
        } else {
            text << ' ' << value;
        }
    }
    return text.str();
}

void BEROctet::ObjectID(const std::string& text) {
    if (tagClass_ != UniversalClass) fail("BERInconsistentOperation");
    // An element with tag 0 becomes an object identifier; any other tag must already be one.
    if (tag_ == 0) tag_ = TagObjectIdentifier;
    if (tag_ != TagObjectIdentifier) fail("BERInconsistentOperation");

    std::istringstream tokens(text);
    std::string token;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    if (!(tokens >> token) || !parseNumber(token, first) || first > 2) fail("BERIllegalObjectIdentifier");
    if (!(tokens >> token) || !parseNumber(token, second) || (first < 2 && second > 39))
        fail("BERIllegalObjectIdentifier");

    const auto limit = std::numeric_limits<std::uint32_t>::max();
    // Keeps the packed first number within 32 bits, the most the reading side accepts.
    if (second > limit - 40 * first) fail("BERDataOverflow");
    Bytes data;
    appendBase128(data, first * 40 + second);
    std::uint64_t arc = 0;
    // Stops at the end of the text or at the first token that is not a number.
    while (tokens >> token && parseNumber(token, arc)) {
        if (arc > limit) fail("BERDataOverflow");
        appendBase128(data, arc);
    }
    Data(data);
}

std::string BEROctet::Time() const {
    if (tagClass_ != UniversalClass) fail("BERInconsistentOperation");
    const std::string text(data_.begin(), data_.end());
    if (tag_ == TagUtcTime) {
        if (text.size() != 13) fail("BERInconsistentDataLength");
        // Checked first because std::stoi would throw its own exception type on non-digits.
        if (!isDigits(text, 2)) fail("FormatDecodingError");
        const int year = std::stoi(text.substr(0, 2));
        // Years below 50 fall in the 2000s: "491231235959Z" gives "20491231235959", while 50 gives
        // 1950.
        return (year < 50 ? "20" : "19") + text.substr(0, 12);
    }
    if (tag_ == TagGeneralizedTime) {
        if (text.size() != 15) fail("BERInconsistentDataLength");
        return text.substr(0, 14);
    }
    fail("BERInconsistentOperation");
}

void BEROctet::Time(const std::string& text) {
    if (tagClass_ != UniversalClass) fail("BERInconsistentOperation");
    if (text.size() != 14 || !isDigits(text, 4)) fail("IllegalParameter");
    if (tag_ == 0) {
        const int year = std::stoi(text.substr(0, 4));
        if (year < 1950) fail("IllegalParameter");
        // UTCTime has two year digits and covers 1950 to 2049, so later years need
        // GeneralizedTime.
        tag_ = year >= 2050 ? TagGeneralizedTime : TagUtcTime;
    }
    std::string stored;
    if (tag_ == TagUtcTime)
        stored = text.substr(2) + "Z";
    else if (tag_ == TagGeneralizedTime)
        stored = text + "Z";
    else
        fail("BERInconsistentOperation");
    Data(Bytes(stored.begin(), stored.end()));
}

// Calls visit with the parent and the child's index for each match below this element, which is
// not tested itself. Identifiers are compared as text, so oid needs single spaces between its
// arcs. A malformed identifier on the way throws and ends the search.
template <typename Visit>
void BEROctet::searchChildren(const std::string& oid, Visit visit) const {
    for (std::size_t i = 0; i < children_.size(); ++i) {
        const BEROctet& child = *children_[i];
        if (child.isUniversalTag(TagObjectIdentifier)) {
            if (child.ObjectID() == oid) visit(*this, i);
        } else if (child.constructed_) {
            child.searchChildren(oid, visit);
        }
    }
}

void BEROctet::SearchOID(const std::string& oid, std::vector<const BEROctet*>& result) const {
    searchChildren(oid, [&result](const BEROctet& parent, std::size_t) { result.push_back(&parent); });
}

void BEROctet::SearchOIDNext(const std::string& oid, std::vector<const BEROctet*>& result) const {
    searchChildren(oid, [&result](const BEROctet& parent, std::size_t index) {
        // A match in last place has no following sibling and adds nothing.
        if (index + 1 < parent.children_.size()) result.push_back(parent.children_[index + 1].get());
    });
}

BEROctet::Bytes BEROctet::IdentOctets(TagClass tagClass, bool constructed, std::uint32_t tag) {
    if (static_cast<unsigned int>(tagClass) > PrivateClass) fail("BERIllegalClass");
    unsigned char first = static_cast<unsigned char>(tagClass << 6);
    if (constructed) first |= 0x20;
    // Tags up to 30 fit in the first byte, since 31 is the marker for the long form.
    // Context-specific, constructed, tag 0 gives A0.
    if (tag <= 30) return Bytes{static_cast<unsigned char>(first | tag)};
    Bytes out{static_cast<unsigned char>(first | 0x1F)};
    appendBase128(out, tag);
    return out;
}

// Writes the shortest form: 127 is 7F, 128 is 81 80 and 256 is 82 01 00.
BEROctet::Bytes BEROctet::LengthOctets(std::uint32_t length) {
    if (length < 0x80) return Bytes{static_cast<unsigned char>(length)};
    Bytes digits;
    for (; length != 0; length >>= 8) digits.insert(digits.begin(), static_cast<unsigned char>(length));
    Bytes out{static_cast<unsigned char>(0x80 | digits.size())};
    out.insert(out.end(), digits.begin(), digits.end());
    return out;
}
