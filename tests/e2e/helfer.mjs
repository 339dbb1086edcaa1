// Shared pieces of the end-to-end tests.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const hier = path.dirname(fileURLToPath(import.meta.url));

// The server under test: TAVIK_MCP, or the binary of the default build folder.
export function serverBinary() {
  return process.env.TAVIK_MCP ?? path.resolve(hier, '../../build/tavik-mcp');
}
