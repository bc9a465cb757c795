// What an SVG file says in words: its title, description and texts, read by Qt's XML reader;
// the error when the file is not well-formed XML.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

namespace splicor::testing {

struct SvgTexts {
    QString title;
    QString description;
    QStringList texts;  // each <text> element's words, blanks simplified
    QString error;      // none when the file parsed
};

inline SvgTexts readSvg(const QString& path) {
    SvgTexts svg;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        svg.error = file.errorString();
        return svg;
    }
    QXmlStreamReader xml(&file);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) continue;
        if (xml.name() == QLatin1String("text"))
            svg.texts << xml.readElementText(QXmlStreamReader::IncludeChildElements).simplified();
        else if (xml.name() == QLatin1String("title"))
            svg.title = xml.readElementText();
        else if (xml.name() == QLatin1String("desc"))
            svg.description = xml.readElementText();
    }
    if (xml.hasError()) svg.error = xml.errorString();
    return svg;
}

}  // namespace splicor::testing
