/*
 * Builds a Lexicon for a set of reference words. buildLexicon scans the pronunciation dictionary
 * once and keeps every variant of each wanted word, then asks espeak-ng for each word still
 * lacking one. espeak-ng's IPA goes through ipaToPhones, which splits it into phonemes; mapOne
 * maps each one, trying an exact table match first and a greedy longest-piece split second. One
 * process-wide mutex guards every espeak-ng call, including its one-time setup.
 */
#include "scoring/Pronunciations.h"

#include "scoring/ScoringError.h"

#include <espeak-ng/speak_lib.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace scoring {

std::filesystem::path defaultDictionaryPath()
{
    // Built from the model directory fixed at compile time; the file is not checked here, and
    // buildLexicon throws when it cannot be opened.
    return std::filesystem::path(QUENVAR_PS_MODEL_DIR) / "cmudict-en-us.dict";
}

std::string Lexicon::dictionaryText() const
{
    // Words come out in the map's sorted order and variants in the order they were added; only
    // later variants get a suffix, numbered from 2, so {"hello": ["HH AH L OW", "HH EH L OW"]}
    // gives "hello HH AH L OW" and "hello(2) HH EH L OW".
    std::string text;
    for (const auto &[word, prons] : entries)
        for (std::size_t i = 0; i < prons.size(); ++i) {
            text += word;
            if (i > 0)
                text += "(" + std::to_string(i + 1) + ")";
            text += ' ';
            text += prons[i];
            text += '\n';
        }
    return text;
}

namespace {

// IPA as espeak-ng writes it for English, to the model's phones. Longer
// keys are tried first by the caller.
const std::unordered_map<std::string, std::string> &ipaTable()
{
    static const std::unordered_map<std::string, std::string> table{
        {"iː", "IY"}, {"i", "IY"}, {"ɪ", "IH"}, {"ᵻ", "IH"}, {"e", "EH"}, {"ɛ", "EH"}, {"æ", "AE"}, {"a", "AE"},
        {"ɑː", "AA"}, {"ɑ", "AA"}, {"ɒ", "AA"}, {"ɔː", "AO"}, {"ɔ", "AO"}, {"ʊ", "UH"}, {"uː", "UW"}, {"u", "UW"},
        {"ʌ", "AH"}, {"ə", "AH"}, {"ɐ", "AH"}, {"ɚ", "ER"}, {"ɜː", "ER"}, {"ɜ", "ER"}, {"eɪ", "EY"},
        {"aɪ", "AY"}, {"ɔɪ", "OY"}, {"aʊ", "AW"}, {"oʊ", "OW"}, {"əʊ", "OW"}, {"o", "OW"}, {"oː", "AO"},
        {"ɪə", "IH R"}, {"iə", "IY AH"}, {"eə", "EH R"}, {"ʊə", "UH R"}, {"aɪə", "AY ER"}, {"aʊə", "AW ER"},
        {"p", "P"}, {"b", "B"}, {"t", "T"}, {"d", "D"}, {"k", "K"}, {"g", "G"}, {"ɡ", "G"}, {"f", "F"},
        {"v", "V"}, {"θ", "TH"}, {"ð", "DH"}, {"s", "S"}, {"z", "Z"}, {"ʃ", "SH"}, {"ʒ", "ZH"}, {"h", "HH"},
        {"tʃ", "CH"}, {"dʒ", "JH"}, {"m", "M"}, {"n", "N"}, {"ŋ", "NG"}, {"l", "L"}, {"ɫ", "L"}, {"ɬ", "L"},
        {"ɹ", "R"}, {"r", "R"}, {"ɾ", "T"}, {"w", "W"}, {"j", "Y"}, {"x", "K"}, {"ç", "HH"}, {"ʍ", "W"},
        {"n̩", "AH N"}, {"l̩", "AH L"}, {"ɚː", "ER"}, {"ɔːɹ", "AO R"}, {"ɑːɹ", "AA R"}, {"ɛɹ", "EH R"},
        {"ɪɹ", "IH R"}, {"ʊɹ", "UH R"}};
    return table;
}

// Removes stress and length marks that are not part of a table key, and the
// syllabic mark espeak-ng sometimes attaches.
std::string stripMarks(std::string p)
{
    // The length mark is kept here because keys such as "iː" contain it; when no key takes it,
    // mapOne skips it as an unknown character.
    for (const char *mark : {"ˈ", "ˌ", "ˑ"}) {
        std::size_t at;
        while ((at = p.find(mark)) != std::string::npos)
            p.erase(at, std::string(mark).size());
    }
    return p;
}

std::string mapOne(const std::string &raw)
{
    const std::string p = stripMarks(raw);
    if (p.empty())
        return {};
    const auto &table = ipaTable();
    if (auto it = table.find(p); it != table.end())
        return it->second;
    // Without a length mark, or split greedily into known pieces.
    std::string out;
    std::size_t pos = 0;
    while (pos < p.size()) {
        std::size_t best = 0;
        std::string phones;
        // Tries the longest piece first, up to 8 bytes, which is more than any key's length.
        // Lengths count bytes, so a cut inside a UTF-8 character just finds no key. Example: "tʃe"
        // is no key; from position 0 the 3-byte "tʃ" matches (CH), then "e" (EH), giving "CH EH".
        for (std::size_t len = std::min<std::size_t>(p.size() - pos, 8); len > 0; --len) {
            if (auto it = table.find(p.substr(pos, len)); it != table.end()) {
                best = len;
                phones = it->second;
                break;
            }
        }
        if (best == 0) {
            // Skip one UTF-8 character that has no counterpart (ʔ, ː, ...).
            ++pos;
            // UTF-8 continuation bytes have 10 as their top bits, so this moves past the rest of
            // the skipped character, e.g. both bytes of "ʔ".
            while (pos < p.size() && (static_cast<unsigned char>(p[pos]) & 0xC0) == 0x80)
                ++pos;
            continue;
        }
        if (!out.empty())
            out += ' ';
        out += phones;
        pos += best;
    }
    return out;
}

std::mutex &espeakMutex()
{
    static std::mutex m;
    return m;
}

} // namespace

std::string ipaToPhones(const std::string &ipa)
{
    std::string out;
    std::string current;
    // A phoneme that maps to nothing adds no blank, so "h_ə_l_ˈoʊ" becomes "HH AH L OW".
    auto flush = [&] {
        const std::string phones = mapOne(current);
        current.clear();
        if (phones.empty())
            return;
        if (!out.empty())
            out += ' ';
        out += phones;
    };
    for (char c : ipa) {
        if (c == '_' || c == ' ' || c == '\n')
            flush();
        else
            current += c;
    }
    flush();
    return out;
}

std::string guessPronunciation(const std::string &word)
{
    // The lock covers the one-time setup and every conversion; a failed setup is remembered, and
    // every later call returns "" without retrying.
    std::lock_guard lock(espeakMutex());
    static const bool ready = [] {
        const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
        return rate > 0 && espeak_SetVoiceByName("en-us") == EE_OK;
    }();
    if (!ready)
        return {};
    std::string ipa;
    const void *text = word.c_str();
    // Asks for IPA with '_' in the separator bits above the low byte, so phonemes come back
    // '_'-separated as ipaToPhones expects.
    const int mode = espeakPHONEMES_IPA | (int('_') << 8);
    // Each call returns one clause and advances text, which becomes null once the input is used
    // up; clauses are joined with a blank, like words.
    while (text) {
        const char *phonemes = espeak_TextToPhonemes(&text, espeakCHARS_UTF8, mode);
        if (!phonemes)
            break;
        if (!ipa.empty())
            ipa += ' ';
        ipa += phonemes;
    }
    return ipaToPhones(ipa);
}

Lexicon buildLexicon(const std::set<std::string> &words, const std::filesystem::path &dictionary)
{
    Lexicon lex;
    std::ifstream in(dictionary);
    if (!in)
        throw ScoringError("cannot open the pronunciation dictionary " + dictionary.string());
    std::string line;
    while (std::getline(in, line)) {
        // A line with no blank is no entry; the key is cut at "(" so that "word(2)" variants join
        // the base word's list in file order.
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos)
            continue;
        std::string key = line.substr(0, blank);
        if (const std::size_t paren = key.find('('); paren != std::string::npos)
            key.resize(paren);
        if (!words.contains(key))
            continue;
        std::string pron = line.substr(blank + 1);
        // Some entries carry a comment after '#'.
        if (const std::size_t hash = pron.find('#'); hash != std::string::npos)
            pron.resize(hash);
        // Trailing blanks and the carriage return of CRLF files are trimmed; a line left with no
        // phones adds nothing.
        while (!pron.empty() && (pron.back() == ' ' || pron.back() == '\r'))
            pron.pop_back();
        if (!pron.empty())
            lex.entries[key].push_back(pron);
    }
    // Only words the dictionary lacked reach espeak-ng. The key match is exact, and each word ends
    // up either in entries or in missing.
    for (const std::string &w : words) {
        if (lex.entries.contains(w))
            continue;
        const std::string guess = guessPronunciation(w);
        if (guess.empty()) {
            lex.missing.insert(w);
        } else {
            lex.entries[w].push_back(guess);
            lex.guessed.insert(w);
        }
    }
    return lex;
}

} // namespace scoring
