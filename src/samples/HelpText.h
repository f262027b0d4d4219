#pragma once

#include <QString>

namespace vardenix {

// The Help question, naming the reference page twice.
QString helpMessage(const QString &address);

// The question asked after the samples have joined the queue.
QString viewSamplesQuestion();

} // namespace vardenix
