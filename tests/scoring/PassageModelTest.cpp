/*
 * Checks the ARPA back-off language model that passageArpa builds from a passage's words. It reads
 * the text back with a small parser and evaluates it the way an n-gram recogniser does. For
 * several histories, the next-word probabilities over the vocabulary must sum to one. Reading on
 * must beat jumping elsewhere, ending must stay possible, and the sentence start must never be
 * predicted.
 */
#include "scoring/PassageModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>

using namespace scoring;

namespace {

// A tiny ARPA reader and back-off evaluator, to check the model as the
// recogniser will read it.
struct Arpa {
    // Keyed by the n-gram's words joined with single spaces; each value holds a log10 probability
    // and a back-off weight.
    std::map<std::string, std::pair<double, double>> grams; // "a b" -> (logp, backoff)
    std::set<std::string> vocab;

    // A "\N-grams:" header sets the order from its single digit; lines before the first header,
    // blank lines and "\end\" are skipped. Each entry is a log probability, then order words, then
    // an optional back-off that stays 0 when absent.
    explicit Arpa(const std::string &text)
    {
        std::istringstream in(text);
        std::string line;
        int order = 0;
        while (std::getline(in, line)) {
            if (line.size() > 2 && line[0] == '\\' && line.find("-grams:") != std::string::npos) {
                order = line[1] - '0';
                continue;
            }
            if (order == 0 || line.empty() || line[0] == '\\')
                continue;
            std::istringstream ls(line);
            double logp = 0;
            ls >> logp;
            std::vector<std::string> w(static_cast<std::size_t>(order));
            for (auto &x : w)
                ls >> x;
            double bo = 0;
            ls >> bo;
            std::string key;
            for (const auto &x : w)
                key += (key.empty() ? "" : " ") + x;
            grams[key] = {logp, bo};
            if (order == 1)
                vocab.insert(w[0]);
        }
    }

    // Returns the n-gram's log10 probability if it is listed. Otherwise it adds the history's
    // back-off weight (0 if the history is not listed) and retries with the oldest context word
    // dropped. For example, "after year" then "hill", if unlisted, becomes bo("after year") +
    // logp({"year"}, "hill").
    double logp(const std::vector<std::string> &ctx, const std::string &w) const
    {
        std::string key;
        for (const auto &c : ctx)
            key += c + " ";
        key += w;
        if (auto it = grams.find(key); it != grams.end())
            return it->second.first;
        std::string h;
        for (std::size_t i = 0; i < ctx.size(); ++i)
            h += (i ? " " : "") + ctx[i];
        double bo = 0;
        if (auto it = grams.find(h); it != grams.end())
            bo = it->second.second;
        return bo + logp({ctx.begin() + 1, ctx.end()}, w);
    }
};

} // namespace

TEST(PassageModelTest, EveryHistoryIsAProperDistributionAndThePassageIsTheLikeliestPath)
{
    const std::vector<std::string> passage{"year", "after", "year", "more", "students", "joined", "in", "year",
                                           "after", "the", "hill"};
    const Arpa lm(passageArpa(passage));
    ASSERT_TRUE(lm.vocab.contains("<s>"));
    ASSERT_TRUE(lm.vocab.contains("</s>"));

    std::vector<std::vector<std::string>> contexts{{}, {"<s>"}, {"year"}, {"after"}, {"year", "after"},
                                                   {"<s>", "year"}, {"after", "year"}, {"hill"}};
    for (const auto &ctx : contexts) {
        double sum = 0;
        // <s> is left out because it only opens a sentence and is never predicted.
        for (const std::string &w : lm.vocab)
            if (w != "<s>")
                sum += std::pow(10.0, lm.logp(ctx, w));
        EXPECT_NEAR(sum, 1.0, 1e-4) << "history of " << ctx.size() << " words";
    }
    // Reading on is far likelier than jumping, and stopping anywhere is possible.
    EXPECT_GT(lm.logp({"more", "students"}, "joined"), lm.logp({"more", "students"}, "hill") + 0.5);
    // Ending after this history keeps a probability above one in a thousand.
    EXPECT_GT(lm.logp({"more", "students"}, "</s>"), -3.0);
    EXPECT_LT(lm.grams.at("<s>").first, -90.0);
}
