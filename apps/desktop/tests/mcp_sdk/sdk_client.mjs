// Drives corvalen-desktop --mcp with the official MCP TypeScript SDK as the
// client: initialize, ping, list tools, read the guide resource, call a
// tool. Arguments: the executable, then the folder with the installed Node
// packages. Exits 77 (skipped) when the SDK is not installed.
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, rmSync, existsSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [binary, packages] = process.argv.slice(2);
const require = createRequire(join(packages, "package.json"));
let clientUrl, stdioUrl;
try {
  clientUrl = pathToFileURL(require.resolve("@modelcontextprotocol/sdk/client/index.js")).href;
  stdioUrl = pathToFileURL(require.resolve("@modelcontextprotocol/sdk/client/stdio.js")).href;
} catch {
  console.error("MCP SDK not installed in " + packages);
  process.exit(77);
}
const { Client } = await import(clientUrl);
const { StdioClientTransport } = await import(stdioUrl);

const home = mkdtempSync(join(tmpdir(), "corvalen-sdk-"));
const workspace = join(home, "workspace");
mkdirSync(workspace);
try {
  const transport = new StdioClientTransport({
    command: binary,
    args: ["--mcp", "--workspace", workspace],
    env: {
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CONFIG_HOME: join(home, "config"),
      PATH: process.env.PATH ?? "/usr/bin:/bin",
    },
    stderr: "inherit",
  });
  const client = new Client({ name: "corvalen-sdk-test", version: "1.0.0" });
  await client.connect(transport);

  assert.deepEqual(client.getServerVersion(), { name: "corvalen-local", version: "0.1.0" });
  assert.deepEqual(client.getServerCapabilities(), { resources: {}, tools: {} });
  assert.ok(client.getInstructions().startsWith("# コルバレン ローカル制作 MCP\n"));

  assert.deepEqual(await client.ping(), {});

  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  assert.deepEqual(names, ["get_authoring_guide", "get_project", "open_project", "create_project", "upload_asset",
    "export_zip"]);
  const create = tools.find((t) => t.name === "create_project");
  assert.deepEqual(create.inputSchema.required, ["relative_path", "name"]);
  assert.equal(create.annotations.readOnlyHint, false);

  const { resources } = await client.listResources();
  assert.deepEqual(resources, [
    { uri: "corvalen-local://guide", name: "ローカル制作ガイド", mimeType: "text/markdown" },
  ]);
  const guide = await client.readResource({ uri: "corvalen-local://guide" });
  assert.equal(guide.contents.length, 1);
  assert.equal(guide.contents[0].mimeType, "text/markdown");
  assert.ok(guide.contents[0].text.includes("\n\n# コルバレン AI向け制作ガイド\n"));

  const project = await client.callTool({ name: "get_project", arguments: {} });
  assert.equal(project.isError, undefined);
  assert.equal(project.structuredContent.ok, true);
  assert.equal(project.structuredContent.result.mode, "workspace");
  assert.equal(project.structuredContent.result.project, null);

  const created = await client.callTool({
    name: "create_project",
    arguments: { relative_path: "first", name: "最初のワールド" },
  });
  assert.equal(created.isError, undefined, JSON.stringify(created));
  assert.equal(created.structuredContent.result.project.name, "最初のワールド");
  assert.ok(existsSync(join(workspace, "first", ".corvalen", "project.json")));

  const refused = await client.callTool({ name: "no_such_tool", arguments: {} });
  assert.equal(refused.isError, true);
  assert.equal(refused.structuredContent.error.code, "unknown_tool");

  await client.close();
  console.log("MCP SDK client: all checks passed");
} finally {
  rmSync(home, { recursive: true, force: true });
}
