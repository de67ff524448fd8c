// Synthesises the app's message sound: a short two-note chime, 16-bit mono
// PCM at 22,050 Hz, written as a RIFF/WAVE file.
//
//   makesound <output file>

#include <QFile>
#include <QtEndian>
#include <QtMath>

#include <cstdio>

namespace {

void putLE32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void putLE16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: makesound <output file>\n");
        return 2;
    }
    constexpr int rate = 22050;
    struct Note {
        double hz;
        double seconds;
    } notes[] = {{1318.5, 0.12}, {1760.0, 0.22}};

    QByteArray samples;
    for (const Note &note : notes) {
        const int count = int(note.seconds * rate);
        for (int i = 0; i < count; ++i) {
            const double t = double(i) / rate;
            // Quick attack, exponential fade: a soft "ding" without clicks.
            const double envelope = qMin(1.0, t / 0.005) * qExp(-t * 14.0);
            const double value = 0.45 * envelope * qSin(2 * M_PI * note.hz * t);
            putLE16(samples, quint16(qint16(value * 32767)));
        }
    }

    QByteArray wav("RIFF");
    putLE32(wav, quint32(36 + samples.size()));
    wav.append("WAVEfmt ");
    putLE32(wav, 16);
    putLE16(wav, 1); // PCM
    putLE16(wav, 1); // mono
    putLE32(wav, rate);
    putLE32(wav, rate * 2);
    putLE16(wav, 2);
    putLE16(wav, 16);
    wav.append("data");
    putLE32(wav, quint32(samples.size()));
    wav.append(samples);

    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size()) {
        std::fprintf(stderr, "makesound: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
