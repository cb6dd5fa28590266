// Arbitrary bytes as an application's attribute template, handed to C_FindObjectsInit,
// C_GetAttributeValue, C_CreateObject and C_SetAttributeValue on a read-write session of a token
// built from one fixed card (a scripted repository in a temporary HOME), and to C_GenerateKeyPair as
// the public and as the private key's template: the card's objects are read-only and creation is
// refused, but a key pair's templates are checked and written into new key objects before the
// token refuses to generate it. The call trace is off, since it would copy every template into the
// fuzzer's log; its rendering of the attributes that C_GetAttributeValue leaves is made all the same,
// and written nowhere.
//
// The input is a list of records. Record: a type byte (an index into `knownTypes`, 0xFF for a raw
// type in the next 8 bytes, any other value a vendor-defined type), then a length byte. A length byte
// with its top bit set gives a NULL value of length: its low 7 bits, or CK_UNAVAILABLE_INFORMATION for
// 0x7F, or the next 8 bytes for 0x7E. Otherwise its low 7 bits are the length of the value bytes that
// follow (fewer when the input ends). A value the application does hand over always has a buffer of
// exactly its length, so that any access past it is the module's.
//
// Every call returns; C_FindObjects finds only the card's objects; C_GetAttributeValue never reports
// more bytes written into a buffer than it holds; no key pair is made.

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "P11/front/LibraryExports.h"
#include "P11/trace/Log.h"
#include "hvutil/LogOutputHub.h"
#include "repostandin/CardNodes.h"
#include "repostandin/ScriptedRepository.h"
#include "testing/support/InterruptCleanup.h"

namespace {

const CK_ATTRIBUTE_TYPE knownTypes[] = {
    CKA_CLASS,
    CKA_TOKEN,
    CKA_PRIVATE,
    CKA_LABEL,
    CKA_APPLICATION,
    CKA_VALUE,
    CKA_OBJECT_ID,
    CKA_CERTIFICATE_TYPE,
    CKA_ISSUER,
    CKA_SERIAL_NUMBER,
    CKA_TRUSTED,
    CKA_CERTIFICATE_CATEGORY,
    CKA_CHECK_VALUE,
    CKA_KEY_TYPE,
    CKA_SUBJECT,
    CKA_ID,
    CKA_SENSITIVE,
    CKA_ENCRYPT,
    CKA_DECRYPT,
    CKA_WRAP,
    CKA_UNWRAP,
    CKA_SIGN,
    CKA_SIGN_RECOVER,
    CKA_VERIFY,
    CKA_VERIFY_RECOVER,
    CKA_DERIVE,
    CKA_START_DATE,
    CKA_END_DATE,
    CKA_MODULUS,
    CKA_MODULUS_BITS,
    CKA_PUBLIC_EXPONENT,
    CKA_PRIVATE_EXPONENT,
    CKA_PRIME_1,
    CKA_PRIME_2,
    CKA_EXPONENT_1,
    CKA_EXPONENT_2,
    CKA_COEFFICIENT,
    CKA_EXTRACTABLE,
    CKA_LOCAL,
    CKA_NEVER_EXTRACTABLE,
    CKA_ALWAYS_SENSITIVE,
    CKA_KEY_GEN_MECHANISM,
    CKA_MODIFIABLE,
    CKA_ALWAYS_AUTHENTICATE,
    CKA_WRAP_WITH_TRUSTED,
    CKA_HASH_OF_SUBJECT_PUBLIC_KEY,
    CKA_HASH_OF_ISSUER_PUBLIC_KEY,
    CKA_URL,
    CKA_JAVA_MIDP_SECURITY_DOMAIN,
    CKA_VALUE_LEN,
    CKA_ALLOWED_MECHANISMS,
    CKA_VENDOR_DEFINED,
};
constexpr std::size_t knownTypeCount = sizeof knownTypes / sizeof knownTypes[0];

class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool atEnd() const { return position_ == size_; }
    std::uint8_t byte() { return atEnd() ? 0 : data_[position_++]; }
    CK_ULONG ulong() {
        CK_ULONG value = 0;
        for (std::size_t i = 0; i < sizeof value; ++i) value = (value << 8) | byte();
        return value;
    }
    std::vector<std::uint8_t> bytes(std::size_t count) {
        const std::size_t taken = std::min(count, size_ - position_);
        std::vector<std::uint8_t> read(data_ + position_, data_ + position_ + taken);
        position_ += taken;
        return read;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

struct Record {
    CK_ATTRIBUTE_TYPE type = 0;
    bool nullValue = false;
    CK_ULONG length = 0;
    std::vector<std::uint8_t> value;
};

std::vector<Record> decode(InputReader& input) {
    std::vector<Record> records;
    while (!input.atEnd()) {
        Record record;
        const std::uint8_t type = input.byte();
        record.type = type < knownTypeCount ? knownTypes[type]
                      : type == 0xFF        ? input.ulong()
                                            : CKA_VENDOR_DEFINED + type;
        const std::uint8_t length = input.byte();
        const std::uint8_t low = length & 0x7F;
        record.nullValue = (length & 0x80) != 0;
        if (record.nullValue) {
            record.length = low == 0x7F ? CK_UNAVAILABLE_INFORMATION : low == 0x7E ? input.ulong() : low;
        } else {
            record.value = input.bytes(low);
            record.length = record.value.size();
        }
        records.push_back(std::move(record));
    }
    return records;
}

// The application's side of one call: the records as CK_ATTRIBUTEs over buffers of their own.
class AppTemplate {
public:
    explicit AppTemplate(const std::vector<Record>& records) {
        for (const Record& record : records) {
            CK_ATTRIBUTE attribute{record.type, nullptr, record.length};
            if (!record.nullValue) {
                buffers_.push_back(std::make_unique<std::uint8_t[]>(record.value.size()));
                std::copy(record.value.begin(), record.value.end(), buffers_.back().get());
                attribute.pValue = buffers_.back().get();
            }
            attributes_.push_back(attribute);
        }
    }

    CK_ATTRIBUTE_PTR get() { return attributes_.empty() ? nullptr : attributes_.data(); }
    CK_ULONG count() const { return attributes_.size(); }
    const std::vector<CK_ATTRIBUTE>& attributes() const { return attributes_; }

private:
    std::vector<std::unique_ptr<std::uint8_t[]>> buffers_;
    std::vector<CK_ATTRIBUTE> attributes_;
};

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// The call trace's text for each attribute, as a traced call renders an application's template,
// with the trace on for the rendering only: nothing is written.
void renderAsTraced(const std::vector<CK_ATTRIBUTE>& attributes) {
    static const boost::shared_ptr<hv::util::log::ILogOutput> output =
        boost::make_shared<hv::util::log::LogOutputHub>("PKCS11");
    Log::setLogOutput(output);
    std::string text;
    for (const CK_ATTRIBUTE& attribute : attributes) Log::CK_ATTRIBUTEToString(&attribute, text);
    Log::setLogOutput(nullptr);
}

class CardToken {
public:
    CardToken() {
        // Fixed seeds keep every run's token the same. The key carries a real certificate so that
        // the token holds a certificate object beside the keys.
        nlohmann::json key = CardNodes::key("01", 2048, 1);
        std::ifstream certificate(CERTIFICATE_FILE, std::ios::binary);
        key["certificate"] = CardNodes::wrappedBase64(
            CardNodes::Bytes(std::istreambuf_iterator<char>(certificate), std::istreambuf_iterator<char>()));
        repository.setCard("fixed", CardNodes::card("fixed", ScriptedRepository::provider,
                                                    nlohmann::json::array({key}), 0x2A));
        repository.setReader("R0", "/cards/fixed");
        ::unsetenv("HV_LOG_PKCS11");
        if (C_Initialize(nullptr) != CKR_OK) throw std::runtime_error("C_Initialize");
        CK_SLOT_ID slotID = 0;
        CK_ULONG count = 1;
        if (C_GetSlotList(CK_TRUE, &slotID, &count) != CKR_OK || count != 1)
            throw std::runtime_error("no slot for the card");
        if (C_OpenSession(slotID, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK)
            throw std::runtime_error("C_OpenSession");
        objects = find(nullptr, 0);
        if (objects.empty()) throw std::runtime_error("the card shows no object");
    }

    ~CardToken() { C_Finalize(nullptr); }
    CardToken(const CardToken&) = delete;
    CardToken& operator=(const CardToken&) = delete;

    std::vector<CK_OBJECT_HANDLE> find(CK_ATTRIBUTE_PTR searchTemplate, CK_ULONG count) {
        std::vector<CK_OBJECT_HANDLE> found;
        if (C_FindObjectsInit(session, searchTemplate, count) != CKR_OK) return found;
        for (;;) {
            CK_OBJECT_HANDLE handles[8];
            CK_ULONG got = 0;
            const CK_RV rv = C_FindObjects(session, handles, 8, &got);
            require(rv == CKR_OK && got <= 8);
            if (got == 0) break;
            found.insert(found.end(), handles, handles + got);
        }
        require(C_FindObjectsFinal(session) == CKR_OK);
        return found;
    }

    void getAttributes(CK_OBJECT_HANDLE object, const std::vector<Record>& records) {
        AppTemplate app(records);
        const CK_RV rv = C_GetAttributeValue(session, object, app.get(), app.count());
        if (rv != CKR_OK && rv != CKR_ATTRIBUTE_SENSITIVE && rv != CKR_ATTRIBUTE_TYPE_INVALID &&
            rv != CKR_BUFFER_TOO_SMALL)
            return;
        for (std::size_t i = 0; i < records.size(); ++i) {
            const CK_ULONG reported = app.attributes()[i].ulValueLen;
            require(records[i].nullValue || reported == CK_UNAVAILABLE_INFORMATION ||
                    reported <= records[i].length);
        }
        renderAsTraced(app.attributes());
    }

    // The key pair's templates: the records as one, the other a template that passes the checks.
    void generateKeyPair(const std::vector<Record>& records) {
        CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_ULONG modulusBits = 2048;
        CK_BYTE publicExponent[] = {0x01, 0x00, 0x01};
        CK_ATTRIBUTE publicKey[] = {{CKA_MODULUS_BITS, &modulusBits, sizeof modulusBits},
                                    {CKA_PUBLIC_EXPONENT, publicExponent, sizeof publicExponent}};
        CK_OBJECT_HANDLE publicHandle = CK_INVALID_HANDLE;
        CK_OBJECT_HANDLE privateHandle = CK_INVALID_HANDLE;
        {
            AppTemplate app(records);
            require(C_GenerateKeyPair(session, &mechanism, app.get(), app.count(), nullptr, 0, &publicHandle,
                                      &privateHandle) != CKR_OK);
        }
        {
            AppTemplate app(records);
            require(C_GenerateKeyPair(session, &mechanism, publicKey, std::size(publicKey), app.get(),
                                      app.count(), &publicHandle, &privateHandle) != CKR_OK);
        }
    }

    ScriptedRepository repository;
    CK_SESSION_HANDLE session = 0;
    std::vector<CK_OBJECT_HANDLE> objects;
};

}  // namespace

// The token's temporary HOME goes at the end of the run, also when a stop signal ends it: libFuzzer
// ends an interrupted run without the program's exit handlers, and leaves the stop signals to
// handlers that are in place before its own, as the interruption cleanup's are from here on.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    testsupport::InterruptCleanup::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CardToken token;
    InputReader input(data, size);
    const CK_OBJECT_HANDLE object = token.objects[input.byte() % token.objects.size()];
    const std::vector<Record> records = decode(input);

    {
        AppTemplate app(records);
        for (const CK_OBJECT_HANDLE found : token.find(app.get(), app.count())) {
            require(std::find(token.objects.begin(), token.objects.end(), found) != token.objects.end());
        }
    }
    for (const CK_OBJECT_HANDLE each : token.objects) token.getAttributes(each, records);
    {
        AppTemplate app(records);
        CK_OBJECT_HANDLE created = CK_INVALID_HANDLE;
        if (C_CreateObject(token.session, app.get(), app.count(), &created) == CKR_OK)
            C_DestroyObject(token.session, created);
    }
    {
        AppTemplate app(records);
        C_SetAttributeValue(token.session, object, app.get(), app.count());
    }
    token.generateKeyPair(records);
    return 0;
}
