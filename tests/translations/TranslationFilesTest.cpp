// Each translation file holds exactly the texts of the sources: lupdate, run as
// `vantorel_lupdate` runs it, takes the sources' texts into a copy of the file, and the copy
// must name none as new (missing from the file) and none as vanished (left over). Each
// translation keeps its source's placeholders, its mnemonic and its sentences parted by two
// spaces. A text taken in but not yet
// translated (unfinished) shows in English meanwhile; it is counted, not failed, so that
// whoever adds a text can bring the files up to date with `vantorel_lupdate` alone and the
// translators follow.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct CMessage {
    QString strContext;
    QString strSource;
    QString strComment;
    QString strType; // of the translation: "", "unfinished", "vanished", "obsolete"
    QStringList translations;
    bool bNumerus = false;

    QString Key() const { return strContext + u'\x1f' + strSource + u'\x1f' + strComment; }
    std::string Name() const {
        return (strContext + QStringLiteral(": \"") + strSource + u'"').toStdString();
    }
};

std::vector<CMessage> ReadTs(const QString& strPath) {
    std::vector<CMessage> messages;
    QFile file(strPath);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << strPath.toStdString();
    QXmlStreamReader reader(&file);
    QString strContext;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        if (reader.name() == u"name") {
            strContext = reader.readElementText();
        } else if (reader.name() == u"message") {
            CMessage message;
            message.strContext = strContext;
            message.bNumerus =
                reader.attributes().value(QLatin1StringView("numerus")) == QLatin1StringView("yes");
            while (reader.readNextStartElement()) {
                if (reader.name() == u"source") {
                    message.strSource = reader.readElementText();
                } else if (reader.name() == u"comment") {
                    message.strComment = reader.readElementText();
                } else if (reader.name() == u"translation") {
                    message.strType =
                        reader.attributes().value(QLatin1StringView("type")).toString();
                    if (message.bNumerus) {
                        while (reader.readNextStartElement())
                            message.translations.push_back(reader.readElementText());
                    } else {
                        message.translations.push_back(reader.readElementText());
                    }
                } else {
                    reader.skipCurrentElement();
                }
            }
            messages.push_back(message);
        }
    }
    EXPECT_FALSE(reader.hasError())
        << strPath.toStdString() << ": " << reader.errorString().toStdString();
    return messages;
}

// The placeholders of a text, sorted: "%1", "%2", "%n", "%L1".
QStringList Placeholders(const QString& strText) {
    static const QRegularExpression kPlaceholder(QStringLiteral("%L?(\\d+|n)"));
    QStringList found;
    for (auto it = kPlaceholder.globalMatch(strText); it.hasNext();)
        found.push_back(it.next().captured());
    found.sort();
    return found;
}

bool HasMnemonic(const QString& strText) {
    return strText.contains(QRegularExpression(QStringLiteral("&[^&\\s]")));
}

class TranslationFiles : public ::testing::TestWithParam<QString> {
protected:
    QString TsFile() const {
        return QDir(QStringLiteral(VANTOREL_TS_DIR))
            .filePath(QStringLiteral("vantorel_%1.ts").arg(GetParam()));
    }
};

TEST_P(TranslationFiles, HoldEveryTextOfTheSourcesAndNoOther) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString strCopy = tmp.filePath(QStringLiteral("copy.ts"));
    ASSERT_TRUE(QFile::copy(TsFile(), strCopy));
    QFile::setPermissions(strCopy, QFile::ReadOwner | QFile::WriteOwner);

    QStringList arguments =
        QStringLiteral(VANTOREL_LUPDATE_OPTIONS).split(u',', Qt::SkipEmptyParts);
    arguments += QStringLiteral(VANTOREL_TEXT_DIRS).split(u',', Qt::SkipEmptyParts);
    arguments << QStringLiteral("-ts") << strCopy;
    QProcess lupdate;
    lupdate.setWorkingDirectory(QStringLiteral(VANTOREL_SOURCE_DIR));
    lupdate.start(QStringLiteral(VANTOREL_LUPDATE), arguments);
    ASSERT_TRUE(lupdate.waitForFinished(60000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();

    int nUnfinished = 0;
    QSet<QString> inFile;
    for (const CMessage& message : ReadTs(TsFile()))
        inFile.insert(message.Key());
    for (const CMessage& message : ReadTs(strCopy)) {
        if (message.strType == u"vanished" || message.strType == u"obsolete")
            ADD_FAILURE() << "left over, no longer in the sources: " << message.Name();
        else if (!inFile.contains(message.Key()))
            ADD_FAILURE() << "missing (run vantorel_lupdate, then translate it): "
                          << message.Name();
        else if (message.strType == u"unfinished")
            ++nUnfinished;
    }
    RecordProperty("unfinished", nUnfinished);
}

TEST_P(TranslationFiles, KeepEachTextsPlaceholdersAndMnemonic) {
    for (const CMessage& message : ReadTs(TsFile())) {
        ASSERT_FALSE(message.translations.isEmpty()) << message.Name();
        for (const QString& strTranslation : message.translations) {
            if (strTranslation.isEmpty())
                continue; // an unfinished text, which the other check names
            SCOPED_TRACE(message.Name() + " as \"" + strTranslation.toStdString() + '"');
            QStringList expected = Placeholders(message.strSource);
            if (message.bNumerus && !strTranslation.contains(QStringLiteral("%n")))
                expected.removeAll(QStringLiteral("%n")); // a form for one may say it in words
            EXPECT_EQ(Placeholders(strTranslation).join(u' ').toStdString(),
                      expected.join(u' ').toStdString());
            EXPECT_EQ(HasMnemonic(strTranslation), HasMnemonic(message.strSource));
            // Sentences inside a message are parted by two spaces, in every language.
            EXPECT_EQ(strTranslation.count(QStringLiteral(".  ")) +
                          strTranslation.count(QStringLiteral("!  ")) +
                          strTranslation.count(QStringLiteral("?  ")),
                      message.strSource.count(QStringLiteral(".  ")) +
                          message.strSource.count(QStringLiteral("!  ")) +
                          message.strSource.count(QStringLiteral("?  ")));
        }
    }
}

QStringList Languages() {
    return QStringLiteral(VANTOREL_LANGUAGES).split(u',', Qt::SkipEmptyParts);
}

INSTANTIATE_TEST_SUITE_P(Languages, TranslationFiles, ::testing::ValuesIn(Languages()),
                         [](const ::testing::TestParamInfo<QString>& info) {
                             return info.param.toStdString();
                         });

} // namespace
