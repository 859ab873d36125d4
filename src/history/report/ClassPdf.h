#pragma once

#include "history/report/ClassTable.h"

#include <QImage>
#include <QString>

// The class report as a PDF (A4 landscape): the students × answers table
// with each answer's class average, a histogram of the run totals and the
// words most often missed. Needs a QGuiApplication (fonts). UI thread or the
// main thread of a tool.
namespace history {

// Writes the report; throws std::runtime_error when the file cannot be
// written.
void writeClassPdf(const ClassTable &table, const QString &pdfPath, const QString &period);

// The histogram as a picture (bars with their counts, the bins' ranges
// below), as the report shows it.
[[nodiscard]] QImage histogramImage(const Histogram &histogram, const QSize &size);

} // namespace history
