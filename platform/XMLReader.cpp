#include "platform/XMLReader.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <string>

namespace kalvora::platform {

std::optional<std::string_view> XMLAttributes::value(std::string_view name) const {
  // Parsers ask for several attributes of every element; most names already differ in their
  // first character, which spares measuring them.
  for (const char** p = pairs_; p && p[0]; p += 2) {
    if (!name.empty() && p[0][0] != name.front()) continue;
    if (name == p[0]) return std::string_view(p[1]);
  }
  return std::nullopt;
}

std::size_t XMLAttributes::size() const {
  std::size_t count = 0;
  for (const char** p = pairs_; p && p[0]; p += 2) ++count;
  return count;
}

// The expat callbacks live here because a nested type may reach the reader's private state.
// Every callback first checks aborted_: expat may still deliver an event or two after
// XML_StopParser (the end of an empty element stopped at its start, for one), and a delegate
// that stopped the run must hear nothing more.
struct XMLReader::Impl {
  XML_Parser parser = nullptr;
  // A CDATA section arrives from expat as character data between its start and end markers;
  // it is gathered here and handed on as one event. The buffer keeps its capacity.
  std::string cdata;
  bool inCDATA = false;
  // An exception from a delegate must not unwind through expat's C frames; it is held here,
  // the run is stopped, and parse() throws it again once expat has returned.
  std::exception_ptr exception;

  static XMLReader& reader(void* userData) { return *static_cast<XMLReader*>(userData); }

  template <typename Fn>
  static void deliver(XMLReader& r, Fn&& fn) {
    try {
      fn();
    } catch (...) {
      r.impl_->exception = std::current_exception();
      r.aborted_ = true;
      XML_StopParser(r.impl_->parser, XML_FALSE);
    }
  }

  static void XMLCALL startElement(void* userData, const XML_Char* name, const XML_Char** atts) {
    XMLReader& r = reader(userData);
    if (r.aborted_) return;
    deliver(r,
            [&] { r.delegate_.didStartElement(r, std::string_view(name), XMLAttributes(atts)); });
  }

  static void XMLCALL endElement(void* userData, const XML_Char* name) {
    XMLReader& r = reader(userData);
    if (r.aborted_) return;
    deliver(r, [&] { r.delegate_.didEndElement(r, std::string_view(name)); });
  }

  static void XMLCALL characters(void* userData, const XML_Char* text, int length) {
    XMLReader& r = reader(userData);
    if (r.aborted_) return;
    if (r.impl_->inCDATA) {
      deliver(r, [&] { r.impl_->cdata.append(text, static_cast<std::size_t>(length)); });
      return;
    }
    deliver(r, [&] {
      r.delegate_.foundCharacters(r, std::string_view(text, static_cast<std::size_t>(length)));
    });
  }

  static void XMLCALL startCDATA(void* userData) {
    XMLReader& r = reader(userData);
    r.impl_->inCDATA = true;
    r.impl_->cdata.clear();
  }

  static void XMLCALL endCDATA(void* userData) {
    XMLReader& r = reader(userData);
    r.impl_->inCDATA = false;
    if (r.aborted_) return;
    deliver(r, [&] { r.delegate_.foundCDATA(r, r.impl_->cdata); });
  }
};

namespace {

bool isBlank(std::string_view data) {
  return std::all_of(data.begin(), data.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

ErrorPtr xmlError(std::int64_t code, std::string text, XML_Parser parser) {
  if (parser) {
    text += " at line " + std::to_string(XML_GetCurrentLineNumber(parser)) + ", column " +
            std::to_string(XML_GetCurrentColumnNumber(parser));
  }
  return makeError(std::string(kXMLErrorDomain), code,
                   {{std::string(kErrorDescriptionKey), std::move(text)}});
}

}  // namespace

XMLReader::XMLReader(std::string_view data, XMLReaderDelegate& delegate)
    : impl_(std::make_unique<Impl>()), data_(data), delegate_(delegate) {
  // No encoding override: expat takes it from the byte order mark or the XML declaration.
  // Without namespace processing names keep their prefixes.
  XML_Parser parser = XML_ParserCreate(nullptr);
  impl_->parser = parser;
  if (!parser) return;
  XML_SetUserData(parser, this);
  XML_SetElementHandler(parser, &Impl::startElement, &Impl::endElement);
  XML_SetCharacterDataHandler(parser, &Impl::characters);
  XML_SetCdataSectionHandler(parser, &Impl::startCDATA, &Impl::endCDATA);
  // Never read an external DTD or parameter entity. With no external entity handler set,
  // references to external general entities are skipped too, so the reader does no I/O.
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

XMLReader::~XMLReader() {
  if (impl_->parser) XML_ParserFree(impl_->parser);
}

void XMLReader::finish(ErrorPtr error) {
  error_ = std::move(error);
  state_ = State::kDone;
  if (error_) delegate_.parseErrorOccurred(*this, *error_);
}

bool XMLReader::parse() {
  if (state_ != State::kIdle) return state_ == State::kDone && !error_;
  state_ = State::kRunning;
  XML_Parser parser = impl_->parser;

  if (aborted_) {
    finish(xmlError(kAbortedByDelegate, abortDescription(), parser));
    return false;
  }
  if (!parser) {
    finish(xmlError(XML_ERROR_NO_MEMORY, XML_ErrorString(XML_ERROR_NO_MEMORY), nullptr));
    return false;
  }
  if (isBlank(data_)) {
    finish(xmlError(kEmptyDocument, "The document is empty", nullptr));
    return false;
  }

  // XML_Parse takes an int length, so larger buffers go in in pieces.
  constexpr std::size_t kMaxPiece = INT_MAX / 2;
  const char* next = data_.data();
  std::size_t left = data_.size();
  XML_Status status = XML_STATUS_OK;
  while (status == XML_STATUS_OK && left > 0) {
    const std::size_t piece = std::min(left, kMaxPiece);
    left -= piece;
    status = XML_Parse(parser, next, static_cast<int>(piece), left == 0 ? XML_TRUE : XML_FALSE);
    next += piece;
  }

  if (impl_->exception) {
    error_ = xmlError(kAbortedByDelegate, abortDescription(), parser);
    state_ = State::kDone;
    std::rethrow_exception(impl_->exception);
  }
  if (aborted_) {
    finish(xmlError(kAbortedByDelegate, abortDescription(), parser));
  } else if (status != XML_STATUS_OK) {
    const XML_Error code = XML_GetErrorCode(parser);
    finish(xmlError(code, XML_ErrorString(code), parser));
  } else {
    finish(nullptr);
  }
  return !error_;
}

void XMLReader::abortParsing(std::string_view reason) {
  if (state_ == State::kDone || aborted_) return;
  abortReason_ = reason;
  abortParsing();
}

std::string XMLReader::abortDescription() const {
  std::string text = "The parse was stopped by its delegate";
  if (!abortReason_.empty()) text += ": " + abortReason_;
  return text;
}

void XMLReader::abortParsing() {
  if (state_ == State::kDone || aborted_) return;
  aborted_ = true;
  if (state_ == State::kRunning && impl_->parser) XML_StopParser(impl_->parser, XML_FALSE);
}

std::size_t XMLReader::lineNumber() const {
  return impl_->parser ? static_cast<std::size_t>(XML_GetCurrentLineNumber(impl_->parser)) : 0;
}

std::size_t XMLReader::columnNumber() const {
  return impl_->parser ? static_cast<std::size_t>(XML_GetCurrentColumnNumber(impl_->parser)) : 0;
}

std::size_t XMLReader::eventStartOffset() const {
  if (!impl_->parser) return 0;
  const XML_Index index = XML_GetCurrentByteIndex(impl_->parser);
  return index < 0 ? 0 : static_cast<std::size_t>(index);
}

std::size_t XMLReader::eventEndOffset() const {
  if (!impl_->parser) return 0;
  const int count = XML_GetCurrentByteCount(impl_->parser);
  return eventStartOffset() + static_cast<std::size_t>(count < 0 ? 0 : count);
}

}  // namespace kalvora::platform
