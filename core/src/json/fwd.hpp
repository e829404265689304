// What a model header needs to declare the JSON form of its records beside them: the form
// builders, declared only. The forms themselves are defined in the module's source file.
#pragma once

namespace pimo_capture_core::json {

template <typename T>
class Record;
template <typename T>
class Enum;
template <typename T>
class Variant;
template <typename T>
class Newtype;
template <typename T>
class KindAndMessage;

}  // namespace pimo_capture_core::json
