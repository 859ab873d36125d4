/*
 * Builds a back-off trigram language model in ARPA text form from one word sequence framed by <s>
 * and </s>. Unigrams use add-one smoothing, and bigrams and trigrams use absolute discounting.
 * Each seen history gets a back-off weight, so the mass taken from its seen followers goes to the
 * lower order. Counting comes first, then the probabilities and weights, then the text.
 */
#include "scoring/PassageModel.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace scoring {

namespace {

// Half a count is taken from every seen bigram and trigram and handed to the back-off.
constexpr double kDiscount = 0.5;

using Bigram = std::pair<std::string, std::string>;
using Trigram = std::tuple<std::string, std::string, std::string>;

// Six decimals, the fixed form each log10 value is written in.
std::string fmt(double v)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

} // namespace

std::string passageArpa(const std::vector<std::string> &words)
{
    std::vector<std::string> seq;
    seq.reserve(words.size() + 2);
    seq.push_back("<s>");
    seq.insert(seq.end(), words.begin(), words.end());
    seq.push_back("</s>");

    std::map<std::string, int> uni;           // counts of words and </s>
    std::map<Bigram, int> bi;
    std::map<Trigram, int> tri;
    std::map<std::string, int> biHist;        // count of a word as a bigram history
    std::map<std::string, int> biTypes;       // distinct followers
    std::map<Bigram, int> triHist;
    std::map<Bigram, int> triTypes;
    // Counting starts at 1, so <s> gets no unigram count; it is listed apart with -99.
    for (std::size_t i = 1; i < seq.size(); ++i)
        ++uni[seq[i]];
    for (std::size_t i = 0; i + 1 < seq.size(); ++i) {
        // A post-increment yielding 0 means this is the first time the pair is seen.
        if (bi[{seq[i], seq[i + 1]}]++ == 0)
            ++biTypes[seq[i]];
        ++biHist[seq[i]];
    }
    for (std::size_t i = 0; i + 2 < seq.size(); ++i) {
        if (tri[{seq[i], seq[i + 1], seq[i + 2]}]++ == 0)
            ++triTypes[{seq[i], seq[i + 1]}];
        ++triHist[{seq[i], seq[i + 1]}];
    }

    // Unigrams: add-one over the vocabulary (words and </s>).
    const double total = double(seq.size() - 1);
    const double vocab = double(uni.size());
    std::map<std::string, double> pUni;
    for (const auto &[w, c] : uni)
        pUni[w] = (c + 1.0) / (total + vocab);

    // Only called on seen pairs, so at() finds its keys.
    auto pBigram = [&](const std::string &h, const std::string &w) {
        return (bi.at({h, w}) - kDiscount) / biHist.at(h);
    };
    // Back-off weight of a bigram history: the discounted mass spread over
    // the unigrams of the words not seen after it.
    std::map<std::string, double> biBackoff;
    for (const auto &[h, count] : biHist) {
        double seenHigh = 0, seenLow = 0;
        // Pairs sort by history first, so starting at (h, "") walks exactly the bigrams after h.
        for (auto it = bi.lower_bound({h, std::string()}); it != bi.end() && it->first.first == h; ++it) {
            seenHigh += pBigram(h, it->first.second);
            seenLow += pUni[it->first.second];
        }
        const double low = 1.0 - seenLow;
        // For "a b": <s> has seenHigh 0.5 (1-0.5)/1 and seenLow 1/3 (2/6), giving 0.5/(2/3) =
        // 0.75. Weight 1 stands when the seen followers hold nearly all unigram mass.
        biBackoff[h] = low > 1e-9 ? (1.0 - seenHigh) / low : 1.0;
    }
    auto pTrigram = [&](const Trigram &t) {
        return (tri.at(t) - kDiscount) / triHist.at({std::get<0>(t), std::get<1>(t)});
    };
    std::map<Bigram, double> triBackoff;
    for (const auto &[h, count] : triHist) {
        double seenHigh = 0, seenLow = 0;
        // Each trigram history scans every trigram, which is quadratic in the passage length.
        for (const auto &[t, c] : tri) {
            if (std::get<0>(t) != h.first || std::get<1>(t) != h.second)
                continue;
            seenHigh += pTrigram(t);
            seenLow += pBigram(std::get<1>(t), std::get<2>(t));
        }
        const double low = 1.0 - seenLow;
        triBackoff[h] = low > 1e-9 ? (1.0 - seenHigh) / low : 1.0;
    }

    std::string out = "\\data\\\n";
    // Counts one more than uni for <s>.
    out += "ngram 1=" + std::to_string(uni.size() + 1) + "\n";
    out += "ngram 2=" + std::to_string(bi.size()) + "\n";
    out += "ngram 3=" + std::to_string(tri.size()) + "\n\n\\1-grams:\n";
    out += "-99.000000 <s> " + fmt(std::log10(biBackoff.count("<s>") ? biBackoff["<s>"] : 1.0)) + "\n";
    for (const auto &[w, p] : pUni) {
        out += fmt(std::log10(p)) + " " + w;
        if (auto it = biBackoff.find(w); it != biBackoff.end())
            out += " " + fmt(std::log10(it->second));
        out += "\n";
    }
    out += "\n\\2-grams:\n";
    for (const auto &[b, c] : bi) {
        out += fmt(std::log10(pBigram(b.first, b.second))) + " " + b.first + " " + b.second;
        if (auto it = triBackoff.find(b); it != triBackoff.end())
            out += " " + fmt(std::log10(it->second));
        out += "\n";
    }
    out += "\n\\3-grams:\n";
    // Trigrams are the top order and carry no back-off.
    for (const auto &[t, c] : tri)
        out += fmt(std::log10(pTrigram(t))) + " " + std::get<0>(t) + " " + std::get<1>(t) + " " + std::get<2>(t) + "\n";
    out += "\n\\end\\\n";
    return out;
}

} // namespace scoring
