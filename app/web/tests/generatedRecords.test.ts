// Every record the core describes is declared once, in the generated files: no other page or test
// file declares a type of the same name, which would drift from the core's unnoticed.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const root = join(__dirname, "..");

function typeScriptFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return typeScriptFiles(path);
    return /\.tsx?$/.test(entry.name) && !entry.name.endsWith(".d.ts") ? [path] : [];
  });
}

const parse = (path: string, text: string) => ts.createSourceFile(path, text, ts.ScriptTarget.Latest, false);

const isGenerated = (text: string) => text.startsWith("// Generated from");

// The names a file exports at its top level.
function exportedNames(file: ts.SourceFile): string[] {
  return file.statements.flatMap((statement) => {
    if (
      !ts.canHaveModifiers(statement) ||
      !ts.getModifiers(statement)?.some((m) => m.kind === ts.SyntaxKind.ExportKeyword)
    )
      return [];
    if (ts.isVariableStatement(statement))
      return statement.declarationList.declarations.map((d) => d.name.getText(file));
    const name = (statement as ts.DeclarationStatement).name;
    return name ? [name.getText(file)] : [];
  });
}

// Every type alias, interface, enum and class a file declares, at any depth.
function declaredTypes(file: ts.SourceFile): Array<{ name: string; line: number }> {
  const found: Array<{ name: string; line: number }> = [];
  const visit = (node: ts.Node) => {
    if (
      ts.isTypeAliasDeclaration(node) ||
      ts.isInterfaceDeclaration(node) ||
      ts.isEnumDeclaration(node) ||
      ts.isClassDeclaration(node)
    ) {
      if (node.name)
        found.push({
          name: node.name.text,
          line: file.getLineAndCharacterOfPosition(node.name.getStart(file)).line + 1,
        });
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

function copiesOfGeneratedNames(files: Array<{ path: string; text: string }>): string[] {
  const generated = new Set(
    files.filter((f) => isGenerated(f.text)).flatMap((f) => exportedNames(parse(f.path, f.text))),
  );
  return files
    .filter((f) => !isGenerated(f.text))
    .flatMap((f) =>
      declaredTypes(parse(f.path, f.text))
        .filter((d) => generated.has(d.name))
        .map((d) => `${f.path}:${d.line} ${d.name}`),
    );
}

describe("generated records", () => {
  it("are declared nowhere but in the generated files", () => {
    const paths = [...typeScriptFiles(join(root, "src")), ...typeScriptFiles(join(root, "tests"))];
    const files = paths.map((path) => ({ path: relative(root, path), text: readFileSync(path, "utf8") }));
    expect(files.some((f) => f.path === join("src", "ipc", "bindings.ts") && isGenerated(f.text))).toBe(true);
    expect(copiesOfGeneratedNames(files)).toEqual([]);
  });

  it("are found copied at any depth, whatever the kind of declaration", () => {
    const files = [
      {
        path: "gen.ts",
        text: "// Generated from the description.\nexport type Rect = { x: number };\nexport const commands = {};\ntype Local = number;\n",
      },
      {
        path: "a.ts",
        text: "export interface Rect { x: number }\ntype Local = string;\nfunction f() { type commands = number; }\n",
      },
      { path: "b.ts", text: 'import type { Rect } from "./gen";\nexport type Area = Rect;\n' },
    ];
    expect(copiesOfGeneratedNames(files)).toEqual(["a.ts:1 Rect", "a.ts:3 commands"]);
  });
});
