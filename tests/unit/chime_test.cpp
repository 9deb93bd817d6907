// The notification chime as embedded in the executable: its WAV header, and the two
// notes' timing, level and pitch, measured roughly on the samples.

#include <QByteArray>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string_view>
#include <vector>

namespace {

// Turns seconds into sample indexes and back throughout; the header test checks that the file
// states the same rate.
constexpr int kRate = 44100;
// The data chunk's id sits at offset 36 and its size at 40, so the samples start at 44.
constexpr int kHeaderBytes = 44;

// Gives an empty array when the resource cannot be opened, which the size check in SetUp then
// reports as a failure.
QByteArray embedded_chime()
{
    QFile file(QStringLiteral(":/sounds/notification.wav"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

std::uint32_t little_endian(const QByteArray& bytes, int offset, int width)
{
    // Starts at the highest byte and shifts down to the lowest: 44 AC 00 00 (hex) gives 0xAC, then
    // 0xAC44, which is 44100. The cast to an unsigned byte keeps a char of 0x80 or more from
    // sign-extending over the bytes already gathered. Offsets are not checked here, so callers
    // rely on the size asserted in SetUp.
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(bytes[offset + i]);
    return value;
}

class ChimeSound : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bytes = embedded_chime();
        // 44 header bytes plus 26,460 samples of 2 bytes. A fatal failure here keeps the test body
        // from running, so the fixed header offsets are read only from a file of full length.
        ASSERT_EQ(m_bytes.size(), 52964) << "embedded as :/sounds/notification.wav";
        for (int at = kHeaderBytes; at + 1 < m_bytes.size(); at += 2)
            m_samples.push_back(static_cast<std::int16_t>(little_endian(m_bytes, at, 2)));
    }

    // Rounds down to a sample, so 0.005 s is index 220, and clamps so that a window ending at 0.6
    // s stops at the last sample instead of running past it.
    [[nodiscard]] int first(double seconds) const { return std::clamp(static_cast<int>(seconds * kRate), 0, size()); }
    [[nodiscard]] int size() const { return static_cast<int>(m_samples.size()); }

    [[nodiscard]] int peak(double from, double to) const
    {
        int peak = 0;
        for (int i = first(from); i < first(to); ++i)
            peak = std::max(peak, std::abs(static_cast<int>(m_samples[i])));
        return peak;
    }

    // Time of the loudest sample in [from, to).
    [[nodiscard]] double loudest_at(double from, double to) const
    {
        // The strict comparison below keeps the earliest of equally loud samples; an empty window
        // yields its own start.
        int best = first(from);
        for (int i = first(from); i < first(to); ++i)
            if (std::abs(m_samples[i]) > std::abs(m_samples[best]))
                best = i;
        return static_cast<double>(best) / kRate;
    }

    // A pure tone crosses zero twice a period, so the count is about twice the frequency times the
    // duration. Zero counts as positive, and the loop starts one sample in so that both samples of
    // a pair lie inside the window.
    [[nodiscard]] int sign_changes(double from, double to) const
    {
        int changes = 0;
        for (int i = first(from) + 1; i < first(to); ++i)
            changes += (m_samples[i - 1] < 0) != (m_samples[i] < 0);
        return changes;
    }

    // Amplitude of one frequency in [from, to), Hann-windowed so a louder note at
    // another pitch does not leak into it.
    [[nodiscard]] double amplitude_of(double hertz, double from, double to) const
    {
        // The window must hold at least two samples, since the Hann weight divides by count - 1.
        const int begin = first(from);
        const int count = first(to) - begin;
        double re = 0, im = 0, weights = 0;
        for (int k = 0; k < count; ++k) {
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * k / (count - 1));
            // The phase runs from the start of the sound, not of the window; that shifts weight
            // between re and im but leaves their hypotenuse alone.
            const double phase = 2 * std::numbers::pi * hertz * (begin + k) / kRate;
            re += w * m_samples[begin + k] * std::cos(phase);
            im += w * m_samples[begin + k] * std::sin(phase);
            weights += w;
        }
        // A tone of amplitude A at this frequency sums to about A / 2 times the weights, hence the
        // factor 2.
        return 2 * std::hypot(re, im) / weights;
    }

    QByteArray m_bytes;
    std::vector<std::int16_t> m_samples;
};

TEST_F(ChimeSound, HeaderIsPlainMonoPcm)
{
    struct Tag {
        const char* name;
        int offset;
        std::string_view value;
    };
    const Tag tags[] = {
        {"RIFF id", 0, "RIFF"},
        {"RIFF type", 8, "WAVE"},
        {"format chunk id", 12, "fmt "},
        {"data chunk id", 36, "data"},
    };
    for (const auto& tag : tags) {
        SCOPED_TRACE(tag.name);
        // The tags have no terminating zero in the file, so the length of 4 is given explicitly.
        EXPECT_EQ(std::string_view(m_bytes.constData() + tag.offset, 4), tag.value);
    }

    struct Field {
        const char* name;
        int offset;
        int width;
        std::uint32_t value;
    };
    const Field fields[] = {
        {"RIFF size: the file less 8 bytes", 4, 4, 52956},
        {"format chunk size", 16, 4, 16},
        {"format: PCM", 20, 2, 1},
        {"channels", 22, 2, 1},
        {"samples per second", 24, 4, 44100},
        {"bytes per second", 28, 4, 88200},
        {"block alignment", 32, 2, 2},
        {"bits per sample", 34, 2, 16},
        {"data size: 26,460 samples, 0.6 s", 40, 4, 52920},
    };
    for (const auto& field : fields) {
        SCOPED_TRACE(field.name);
        EXPECT_EQ(little_endian(m_bytes, field.offset, field.width), field.value);
    }
    EXPECT_EQ(size(), 26460);
}

TEST_F(ChimeSound, TwoNotesRiseAndDecayOnTime)
{
    struct Window {
        const char* name;
        double from, to;
        int min_peak, max_peak;
    };
    // The bounds are inclusive, so the last row's 0 to 0 demands exact digital silence.
    const Window windows[] = {
        {"first note at about a quarter of full scale", 0.0, 0.18, 7600, 8600},
        {"first note still rising 5 ms in", 0.0, 0.005, 200, 3000},
        {"first note decayed to a few hundred before the second", 0.15, 0.18, 150, 800},
        {"second note at the same level", 0.18, 0.4, 7600, 8600},
        {"second note still rising 5 ms in", 0.18, 0.185, 200, 3000},
        {"tail still audible just before the fade", 0.45, 0.5, 5, 200},
        {"silence from 0.58 s to the end", 0.58, 0.6, 0, 0},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        EXPECT_GE(peak(w.from, w.to), w.min_peak);
        EXPECT_LE(peak(w.from, w.to), w.max_peak);
    }

    struct Onset {
        const char* name;
        double from, to;
        double earliest, latest;
    };
    // Each note is loudest about 20 ms after it starts.
    const Onset onsets[] = {
        {"first note", 0.0, 0.18, 0.010, 0.035},
        {"second note", 0.18, 0.4, 0.190, 0.215},
    };
    for (const auto& onset : onsets) {
        SCOPED_TRACE(onset.name);
        EXPECT_GE(loudest_at(onset.from, onset.to), onset.earliest);
        EXPECT_LE(loudest_at(onset.from, onset.to), onset.latest);
    }
}

TEST_F(ChimeSound, NotesHaveTheirPitchAndTheFirstRingsUnderTheSecond)
{
    struct Pitch {
        const char* name;
        double from, to;
        double hertz;
    };
    const Pitch pitches[] = {
        {"first note, 880 Hz", 0.03, 0.15, 880},
        {"second note, 1175 Hz", 0.22, 0.4, 1175},
    };
    for (const auto& p : pitches) {
        SCOPED_TRACE(p.name);
        // For the first note 2 * 880 * 0.12 gives 211.2 crossings, and 3 % allows 205 to 217. Both
        // windows open after the attack, and the first closes before the second note starts at
        // 0.18 s.
        const double expected = 2 * p.hertz * (p.to - p.from);
        EXPECT_NEAR(sign_changes(p.from, p.to), expected, expected * 0.03);
    }
    // Cut at 0.18 s the first note would leave nothing here; decaying it leaves a few tens.
    EXPECT_GE(amplitude_of(880, 0.20, 0.26), 20);
    // The upper limit catches a first note that hardly decays.
    EXPECT_LE(amplitude_of(880, 0.20, 0.26), 150);
    EXPECT_GE(amplitude_of(1175, 0.20, 0.26), 3000);
}

} // namespace
