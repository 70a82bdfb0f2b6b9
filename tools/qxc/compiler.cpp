// The compiler's entry point (see compiler.h): lexes and parses the source,
// generates each function as the parser hands it over, and writes the
// module; the first error stops the compilation with its position.
#include "tools/qxc/compiler.h"

#include <exception>

#include "tools/qxc/codegen.h"
#include "tools/qxc/lexer.h"
#include "tools/qxc/module_builder.h"
#include "tools/qxc/parser.h"

namespace {

constexpr uint16_t kIso8859_1 = 4;  // MIBenum of the constant pool's strings

// Does nothing when the caller passed no diagnostic. Otherwise every field is overwritten.
void report(QxDiagnostic* error, std::string_view fileName, uint32_t line, uint32_t column, std::string message) {
    if (!error) return;
    error->file = std::string(fileName);
    error->line = line;
    error->column = column;
    error->message = std::move(message);
}

}  // namespace

bool qxCompileModule(std::string_view source, std::string_view fileName, const QxCompileOptions& options,
                     QxModuleWriter& module, QxDiagnostic* error) {
    ModuleBuilder builder;
    // Module format 2 is used when scrambling is requested, otherwise format 1.
    builder.writer.version = options.scramble ? 2 : 1;
    builder.writer.characterSet = kIso8859_1;
    try {
        std::vector<Token> tokens = qxTokenize(source);
        Parser parser(tokens, builder);
        // The pool must be sized before parsing starts, because generate writes into
        // functions.at(f.index) and would throw for an index beyond it.
        builder.writer.functions.resize(parser.functions().size());
        CodeGenerator generator(builder);
        // Each function is generated as soon as it is parsed. A QxCompileFailure from either the
        // parser or the generator ends the compilation.
        parser.parseUnit([&](FunctionAst& f) { generator.generate(f); });
        if (options.warnings) {
            // Warnings are copied only when compilation succeeds, each tagged with the file name.
            for (QxDiagnostic w : parser.warnings()) {
                w.file = std::string(fileName);
                options.warnings->push_back(std::move(w));
            }
        }
    } catch (const QxCompileFailure& f) {
        report(error, fileName, f.line, f.column, f.message);
        return false;
    } catch (const std::exception& e) {
        report(error, fileName, 1, 1, std::string("internal compiler error: ") + e.what());
        return false;
    }
    // module is assigned only on success; after a failure it is left untouched.
    module = std::move(builder.writer);
    return true;
}

bool qxCompile(std::string_view source, std::string_view fileName, const QxCompileOptions& options,
               std::vector<uint8_t>& out, QxDiagnostic* error) {
    // out is cleared first, so a failed compilation leaves it empty.
    out.clear();
    QxModuleWriter module;
    if (!qxCompileModule(source, fileName, options, module, error)) return false;
    std::string why;
    // A serialisation failure is reported at 1:1 with the reason the writer gives.
    if (!module.write(out, &why)) {
        report(error, fileName, 1, 1, why);
        return false;
    }
    return true;
}
