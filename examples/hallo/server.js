// Answers every request with a greeting; /gesund tells the platform that the app is ready.
const http = require("node:http");

const port = Number(process.env.PORT || 8080);

http
  .createServer((req, res) => {
    if (req.url === "/gesund") {
      res.writeHead(200, { "Content-Type": "text/plain; charset=utf-8" });
      res.end("ok\n");
      return;
    }
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end("<!doctype html><title>Hallo</title><h1>Hallo von Tavik!</h1>\n");
  })
  .listen(port, () => console.log(`hallo horcht auf :${port}`));
