// Runs the Khronos glTF validator over the files named: node validate_gltf.js MODULE_DIR FILE...
// Prints each file's errors and warnings and exits 1 when any file has one, or cannot be read.
'use strict';
const fs = require('fs');
const path = require('path');
const validator = require(path.resolve(process.argv[2], 'node_modules', 'gltf-validator'));

async function check(file) {
  const report = await validator.validateBytes(new Uint8Array(fs.readFileSync(file)), {
    uri: file,
    externalResourceFunction: (uri) =>
      fs.promises.readFile(path.resolve(path.dirname(file), decodeURIComponent(uri)))
        .then((data) => new Uint8Array(data)),
  });
  const issues = report.issues;
  for (const m of issues.messages) {
    if (m.severity <= 1) console.log(`${file}: ${m.severity === 0 ? 'error' : 'warning'} ${m.code} ${m.pointer || ''}: ${m.message}`);
  }
  console.log(`${file}: ${issues.numErrors} errors, ${issues.numWarnings} warnings, ${issues.numInfos} infos`);
  return issues.numErrors === 0 && issues.numWarnings === 0;
}

(async () => {
  let ok = true;
  for (const file of process.argv.slice(3)) {
    try {
      ok = (await check(file)) && ok;
    } catch (e) {
      console.log(`${file}: cannot validate: ${e}`);
      ok = false;
    }
  }
  process.exit(ok ? 0 : 1);
})();
