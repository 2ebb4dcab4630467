// Makes the pseudo-translation from a translation file: every source text of it, padded by
// about 40 % and written in accented letters, as the translation of the language "pseudo".
// Mnemonics ("&x", the letter kept), placeholders ("%1", "%n", "%L1") and line breaks stay as
// they are, so the pseudo-translation behaves as a real one would; each line of a text is
// padded on its own. A text that shows up in English under it was never translated, and one
// that is cut off would be cut off in a longer language.
//
// Usage: vantorel_make_pseudo IN.ts OUT.ts

#include <QFile>
#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstdio>

namespace {

// The accented form of each letter, a to z and A to Z.
constexpr char16_t kLower[] = u"áƀçđéƒğĥíĵķĺɱñóþǫŕšŧúṽŵẋýž";
constexpr char16_t kUpper[] = u"ÁƁÇĐÉƑĞĤÍĴĶĹṀÑÓÞǪŔŠŦÚṼŴẊÝŽ";
// Padding letters: as wide as ordinary ones, so the padding is a true 40 %.
constexpr char16_t kPadding[] = u"ŵéýőńĝ";

QString PseudoLine(const QString& strLine) {
    QString strOut;
    qsizetype nVisible = 0;
    for (qsizetype i = 0; i < strLine.size(); ++i) {
        const QChar ch = strLine[i];
        if (ch == u'&' && i + 1 < strLine.size()) {
            strOut += ch; // a mnemonic keeps its letter: the key stays the one the text says
            strOut += strLine[++i];
            ++nVisible;
            continue;
        }
        if (ch == u'%' && i + 1 < strLine.size()) {
            qsizetype nEnd = i + 1;
            if (strLine[nEnd] == u'L')
                ++nEnd;
            if (nEnd < strLine.size() && (strLine[nEnd] == u'n' || strLine[nEnd].isDigit())) {
                while (nEnd + 1 < strLine.size() && strLine[nEnd].isDigit() &&
                       strLine[nEnd + 1].isDigit())
                    ++nEnd;
                strOut += strLine.mid(i, nEnd - i + 1);
                nVisible += 2;
                i = nEnd;
                continue;
            }
        }
        if (ch >= u'a' && ch <= u'z')
            strOut += QChar(kLower[ch.unicode() - u'a']);
        else if (ch >= u'A' && ch <= u'Z')
            strOut += QChar(kUpper[ch.unicode() - u'A']);
        else
            strOut += ch;
        ++nVisible;
    }
    if (nVisible == 0)
        return strOut;
    const qsizetype nPadding = (nVisible * 4 + 9) / 10;
    strOut += u' ';
    for (qsizetype i = 1; i < nPadding; ++i)
        strOut += QChar(kPadding[(i - 1) % (std::size(kPadding) - 1)]);
    return strOut;
}

QString Pseudo(const QString& strText) {
    QStringList lines = strText.split(u'\n');
    for (QString& strLine : lines)
        strLine = PseudoLine(strLine);
    return lines.join(u'\n');
}

struct CMessage {
    QString strSource;
    QString strComment;
    bool bNumerus = false;
};

bool ReadMessage(QXmlStreamReader& reader, CMessage& message) {
    message.bNumerus =
        reader.attributes().value(QLatin1StringView("numerus")) == QLatin1StringView("yes");
    while (reader.readNextStartElement()) {
        if (reader.name() == u"source")
            message.strSource = reader.readElementText();
        else if (reader.name() == u"comment")
            message.strComment = reader.readElementText();
        else
            reader.skipCurrentElement();
    }
    return !reader.hasError();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: vantorel_make_pseudo IN.ts OUT.ts\n", stderr);
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "vantorel_make_pseudo: cannot open %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    QXmlStreamReader reader(&in);
    QXmlStreamWriter writer(&out);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeDTD(QStringLiteral("<!DOCTYPE TS>"));
    writer.writeStartElement(QStringLiteral("TS"));
    writer.writeAttribute(QStringLiteral("version"), QStringLiteral("2.1"));
    // English plural rules: one form for 1, one for the rest.
    writer.writeAttribute(QStringLiteral("language"), QStringLiteral("en"));
    if (reader.readNextStartElement() && reader.name() == u"TS") {
        while (reader.readNextStartElement()) {
            if (reader.name() != u"context") {
                reader.skipCurrentElement();
                continue;
            }
            writer.writeStartElement(QStringLiteral("context"));
            while (reader.readNextStartElement()) {
                if (reader.name() == u"name") {
                    writer.writeTextElement(QStringLiteral("name"), reader.readElementText());
                    continue;
                }
                if (reader.name() != u"message") {
                    reader.skipCurrentElement();
                    continue;
                }
                CMessage message;
                if (!ReadMessage(reader, message))
                    break;
                writer.writeStartElement(QStringLiteral("message"));
                if (message.bNumerus)
                    writer.writeAttribute(QStringLiteral("numerus"), QStringLiteral("yes"));
                writer.writeTextElement(QStringLiteral("source"), message.strSource);
                if (!message.strComment.isEmpty())
                    writer.writeTextElement(QStringLiteral("comment"), message.strComment);
                writer.writeStartElement(QStringLiteral("translation"));
                if (message.bNumerus) {
                    for (int i = 0; i < 2; ++i)
                        writer.writeTextElement(QStringLiteral("numerusform"),
                                                Pseudo(message.strSource));
                } else {
                    writer.writeCharacters(Pseudo(message.strSource));
                }
                writer.writeEndElement(); // translation
                writer.writeEndElement(); // message
            }
            writer.writeEndElement(); // context
        }
    }
    writer.writeEndDocument();
    if (reader.hasError()) {
        std::fprintf(stderr, "vantorel_make_pseudo: %s: %s\n", argv[1],
                     qPrintable(reader.errorString()));
        return 1;
    }
    return out.flush() ? 0 : 1;
}
