#include "scoring/Recogniser.h"

#include "scoring/ScoringError.h"

#include <pocketsphinx.h>
#include <err.h>

#include <QTemporaryDir>

#include <fstream>
#include <memory>
#include <mutex>

namespace scoring {

namespace {

struct DecoderDeleter {
    void operator()(ps_decoder_t *ps) const noexcept { ps_free(ps); }
};
using DecoderPtr = std::unique_ptr<ps_decoder_t, DecoderDeleter>;

const std::string kModelDir = QUENVAR_PS_MODEL_DIR;

// sphinxbase logs every step to stderr; a program and its tests have no use
// for that. The switch is process-wide, so it is thrown once.
void silenceLogging()
{
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

void writeFile(const QString &path, const std::string &text)
{
    std::ofstream out(path.toStdString(), std::ios::binary);
    out << text;
    if (!out)
        throw ScoringError("cannot write the recogniser's files in " + path.toStdString());
}

// Builds a decoder from "-name value" pairs; the model and a fixed dither
// seed are always set.
DecoderPtr makeDecoder(std::vector<std::string> args)
{
    silenceLogging();
    args.insert(args.begin(), {"-hmm", kModelDir + "/en-us", "-dither", "yes", "-seed", "1234", "-fwdflat", "no"});
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>("quenvar"));
    for (std::string &a : args)
        argv.push_back(a.data());
    cmd_ln_t *config = cmd_ln_parse_r(nullptr, ps_args(), int(argv.size()), argv.data(), TRUE);
    if (!config)
        throw ScoringError("the speech recogniser's settings were refused");
    DecoderPtr ps(ps_init(config));
    cmd_ln_free_r(config); // the decoder holds its own reference
    if (!ps)
        throw ScoringError("the speech recogniser could not start (is pocketsphinx-en-us installed?)");
    return ps;
}

void decode(ps_decoder_t *ps, const MonoAudio &audio)
{
    if (ps_start_utt(ps) < 0)
        throw ScoringError("the speech recogniser could not start an utterance");
    // The whole answer in one call: the model normalises cepstra over the
    // whole utterance ("-cmn batch"); fed in pieces, the first seconds are
    // normalised with a prior that fits no real microphone.
    if (!audio.samples.empty() &&
        ps_process_raw(ps, audio.samples.data(), audio.samples.size(), FALSE, TRUE) < 0)
        throw ScoringError("the speech recogniser failed on the answer");
    ps_end_utt(ps);
}

bool isFiller(const char *w)
{
    const std::string s = w;
    return s.empty() || s == "<s>" || s == "</s>" || s == "<sil>" || s[0] == '[' || s[0] == '+';
}

} // namespace

std::vector<RecognisedWord> recogniseWords(const MonoAudio &audio, const std::string &arpa,
                                           const std::string &dictionary)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        throw ScoringError("cannot create a temporary folder for the recogniser");
    const QString lmPath = dir.filePath(QStringLiteral("reference.lm"));
    const QString dictPath = dir.filePath(QStringLiteral("reference.dict"));
    writeFile(lmPath, arpa);
    writeFile(dictPath, dictionary);

    DecoderPtr ps = makeDecoder({"-lm", lmPath.toStdString(), "-dict", dictPath.toStdString()});
    decode(ps.get(), audio);
    // Posteriors exist only once the lattice has been scored.
    ps_get_prob(ps.get());
    logmath_t *lmath = ps_get_logmath(ps.get());

    std::vector<RecognisedWord> words;
    for (ps_seg_t *seg = ps_seg_iter(ps.get()); seg; seg = ps_seg_next(seg)) {
        const char *w = ps_seg_word(seg);
        if (isFiller(w))
            continue;
        std::string word = w;
        if (const std::size_t paren = word.find('('); paren != std::string::npos)
            word.resize(paren);
        int sf = 0, ef = 0;
        ps_seg_frames(seg, &sf, &ef);
        int32 ascr = 0, lscr = 0, lback = 0;
        const int32 prob = ps_seg_prob(seg, &ascr, &lscr, &lback);
        words.push_back({word, sf / 100.0, ef / 100.0, logmath_exp(lmath, prob)});
    }
    return words;
}

} // namespace scoring
