/*
 * Looks up Polish texts by the exact name() text of a Poco exception. Some literals are split
 * because a hex escape swallows every hex digit after it: "\xBD" directly followed by "d" would be
 * read as the single escape \xBDd, which does not fit a char. Keep the split wherever a text goes
 * on with a digit or a letter from a to f.
 */
#include "Corvant/tavrel/Translation.h"

namespace tavrel {

// "\xEF\xBF\xBD" is U+FFFD; the texts hold it where the Polish letters stood.
const std::map<std::string, std::string> en2pl{
    {"Net Exception",
     "B\xEF\xBF\xBD\xEF\xBF\xBD"
     "d sieci"},
    {"Invalid address",
     "B\xEF\xBF\xBD\xEF\xBF\xBD"
     "dny adres"},
    {"Invalid socket", "Nieprawid\xEF\xBF\xBDowy socket"},
    {"Service not found", "Nie znaleziono us\xEF\xBF\xBDugi"},
    {"Software caused connection abort",
     "Oprogramowanie spowodowa\xEF\xBF\xBDo przerwanie po\xEF\xBF\xBD\xEF\xBF\xBD"
     "czenia"},
    {"Connection reset by peer",
     "Po\xEF\xBF\xBD\xEF\xBF\xBD"
     "czenie zresetowane przez drug\xEF\xBF\xBD stron\xEF\xBF\xBD"},
    {"Connection refused",
     "Po\xEF\xBF\xBD\xEF\xBF\xBD"
     "czenie odrzucone"},
    {"DNS error",
     "B\xEF\xBF\xBD\xEF\xBF\xBD"
     "d DNS"},
    {"Host not found", "Nie znaleziono serwera"},
    {"No address found", "Nie znaleziono adresu"},
    {"Interface not found", "Nie znaleziono interfejsu"},
    {"No message received",
     "Nie otrzymano \xEF\xBF\xBD"
     "adnego komunikatu"},
    {"Malformed message",
     "\xEF\xBF\xBD"
     "le sformatowany komunikat"},
    {"Malformed multipart message",
     "\xEF\xBF\xBD"
     "le sforrmatowany komunikat wielocz\xEF\xBF\xBD"
     "ciowy"},
    {"HTTP Exception", "Wyj\xEF\xBF\xBDtek HTTP"},
    {"No authentication information found", "Nie znaleziono informacji uwierzytelniajacych"},
    {"Unsupported HTTP redirect (protocol change)",
     "Nieobs\xEF\xBF\xBDugiwane przekierowanie HTTP (zmiana protoko\xEF\xBF\xBDu)"},
    {"HTML Form Exception", "Wyj\xEF\xBF\xBDtek formularza HTML"},
};

// The name must not be null, since the lookup builds a std::string from it. Case and spacing
// count: "Connection refused" is found, while "Timeout" has no entry and comes back as it is. The
// table is built during static initialisation, so initialisers in other source files must not rely
// on this call.
std::string translateMessage(const char* exceptionName) {
    const auto found = en2pl.find(exceptionName);
    return found == en2pl.end() ? std::string(exceptionName) : found->second;
}

}  // namespace tavrel
