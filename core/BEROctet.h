#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// ASN.1 tag class, the top two bits of the identifier octet.
enum TagClass : unsigned int {
    UniversalClass = 0,
    ApplicationClass = 1,
    ContextSpecificClass = 2,
    PrivateClass = 3
};

// One BER/DER element (identifier, length and value); a constructed element owns its children,
// so decoding yields a tree. A decoded element keeps the bytes it came from and hands them back
// unchanged until it or a descendant is modified. Failures throw std::runtime_error whose
// message is one fixed word.
class BEROctet {
public:
    using Bytes = std::vector<unsigned char>;

    // Deepest nesting accepted while decoding, the outermost element counting as 1: the
    // decoder recurses per level and its input comes from outside the module.
    static constexpr unsigned int MaxNesting = 64;

    // Universal, primitive, tag 0, definite: encodes to 00 00.
    BEROctet();
    explicit BEROctet(const Bytes& bytes);
    BEROctet(TagClass tagClass, bool constructed, std::uint32_t tag, bool definite = true);
    BEROctet(const BEROctet& other);
    BEROctet(BEROctet&& other) noexcept = default;
    BEROctet& operator=(const BEROctet& other);
    BEROctet& operator=(BEROctet&& other) noexcept = default;
    ~BEROctet() = default;

    // Replaces this element by the first element of the bytes; trailing bytes are ignored.
    void Decode(const Bytes& bytes);

    Bytes Octet() const;
    Bytes Data() const;
    void Data(const Bytes& data);
    std::vector<BEROctet*> SubOctetList() const;
    void Insert(const BEROctet& child);
    bool Modified() const;

    TagClass Class() const { return tagClass_; }
    bool Constructed() const { return constructed_; }
    std::uint32_t Tag() const { return tag_; }

    // Object identifiers as decimal arcs separated by single spaces, e.g. "2 5 29 19".
    std::string ObjectID() const;
    void ObjectID(const std::string& text);

    // Times as 14 digits YYYYMMDDHHMMSS; storing on a tag-0 element picks UTCTime or
    // GeneralizedTime by year.
    std::string Time() const;
    void Time(const std::string& text);

    // Appends every element that holds a matching object-identifier child (SearchOID) or the
    // sibling that follows that child (SearchOIDNext), depth first.
    void SearchOID(const std::string& oid, std::vector<const BEROctet*>& result) const;
    void SearchOIDNext(const std::string& oid, std::vector<const BEROctet*>& result) const;

    static Bytes IdentOctets(TagClass tagClass, bool constructed, std::uint32_t tag);
    static Bytes LengthOctets(std::uint32_t length);

private:
    // Decodes the element at the start of [begin, begin + size); depth counts from 1.
    void decode(const unsigned char* begin, std::size_t size, unsigned int depth);
    template <typename Visit>
    void searchChildren(const std::string& oid, Visit visit) const;
    bool isUniversalTag(std::uint32_t tag) const { return tagClass_ == UniversalClass && tag_ == tag; }

    Bytes encoding_;
    TagClass tagClass_ = UniversalClass;
    bool constructed_ = false;
    std::uint32_t tag_ = 0;
    bool definite_ = true;
    bool modified_ = true;
    Bytes data_;
    std::vector<std::unique_ptr<BEROctet>> children_;
};
