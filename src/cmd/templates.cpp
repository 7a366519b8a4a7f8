#include "cmd/templates.hpp"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <span>

#include "base/text.hpp"

namespace vesk::cmd {
namespace {

// The texts are kept as they are written to disk, one raw literal each, so
// that what the user gets can be read here as it is. Values go in at
// @MARKER@s (fillTemplate), which appear nowhere else in the texts; "@" on
// its own (as in "@types/node") is just text.

// ---- starter files -------------------------------------------------------

constexpr std::string_view kReadme = R"(# @NAME@
)";

// The environment files hold secrets; only the example is shared.
constexpr std::string_view kGitignoreBase = R"(.env
.env.*
!.env.example
)";

// What stays out of every build context, and so out of every image and
// every stage of a build: git's folder, whose config holds the Gitea token
// in the remote address, and the environment files, which hold secrets.
constexpr std::string_view kDockerignoreBase = R"(# Kept out of the image: .git/config holds the Gitea token, .env secrets
.git
.env
.env.*
)";

// nginx serves whatever the image holds, so the static image gets the site
// alone, not what describes or builds it.
constexpr std::string_view kStaticDockerignoreTail = R"(.gitignore
.dockerignore
Dockerfile
README.md
)";

constexpr std::string_view kNodePackageJSON = R"({
  "name": "@NAME@",
  "version": "0.1.0",
  "scripts": {
    "dev": "ts-node src/index.ts",
    "build": "tsc",
    "start": "node dist/index.js"
  },
  "dependencies": {},
  "devDependencies": {
    "typescript": "^5.0.0",
    "ts-node": "^10.0.0",
    "@types/node": "^20.0.0"
  }
}
)";

constexpr std::string_view kNodeTsconfig = R"({
  "compilerOptions": {
    "target": "ES2020",
    "module": "commonjs",
    "outDir": "dist",
    "rootDir": "src",
    "strict": true,
    "esModuleInterop": true
  }
}
)";

constexpr std::string_view kNodeIndex = R"(import http from 'http';

const port = process.env.PORT ? parseInt(process.env.PORT) : 3000;

const server = http.createServer((_req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/plain' });
  res.end('Hello World\n');
});

server.listen(port, () => {
  console.log(`Server running on port ${port}`);
});
)";

// `npm install`, not `npm ci`: the starter has no package-lock.json, and
// `npm ci` refuses to run without one.
constexpr std::string_view kNodeDockerfile = R"(FROM node:20-alpine AS builder
WORKDIR /app
COPY package*.json ./
RUN npm install
COPY . .
RUN npm run build

FROM node:20-alpine
WORKDIR /app
COPY --from=builder /app/dist ./dist
COPY --from=builder /app/node_modules ./node_modules
EXPOSE 3000
CMD ["node", "dist/index.js"]
)";

// app.py imports flask, so it has to be installed for the service to start.
constexpr std::string_view kPythonRequirements = R"(# Add dependencies here
flask
)";

constexpr std::string_view kPythonApp = R"(from flask import Flask

app = Flask(__name__)


@app.route("/")
def index():
    return "Hello World"


if __name__ == "__main__":
    app.run(host="0.0.0.0", port=8000)
)";

constexpr std::string_view kPythonDockerfile = R"(FROM python:3.12-slim
WORKDIR /app
COPY requirements.txt .
RUN pip install --no-cache-dir -r requirements.txt
COPY . .
EXPOSE 8000
CMD ["python", "app.py"]
)";

constexpr std::string_view kGoMod = R"(module @NAME@

go 1.22
)";

// Indented with tabs, as gofmt writes Go.
constexpr std::string_view kGoMain = R"(package main

import (
	"fmt"
	"net/http"
	"os"
)

func main() {
	port := os.Getenv("PORT")
	if port == "" {
		port = "8080"
	}
	http.HandleFunc("/", func(w http.ResponseWriter, r *http.Request) {
		fmt.Fprintln(w, "Hello World")
	})
	fmt.Println("Listening on :" + port)
	if err := http.ListenAndServe(":"+port, nil); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
)";

constexpr std::string_view kGoDockerfile = R"(FROM golang:1.22-alpine AS builder
WORKDIR /app
COPY go.* ./
RUN go mod download
COPY . .
RUN CGO_ENABLED=0 go build -o app .

FROM scratch
COPY --from=builder /app/app /app
EXPOSE 8080
CMD ["/app"]
)";

constexpr std::string_view kStaticHTML = R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="UTF-8">
  <meta name="viewport" content="width=device-width, initial-scale=1.0">
  <title>@NAME@</title>
</head>
<body>
  <h1>@NAME@</h1>
</body>
</html>
)";

constexpr std::string_view kStaticDockerfile = R"(FROM nginx:alpine
COPY . /usr/share/nginx/html
EXPOSE 80
)";

// ---- home-lab service files ----------------------------------------------

constexpr std::string_view kComposeHead = R"(services:
)";

constexpr std::string_view kComposeBuiltService = R"(  app:
    image: ${IMAGE:-@IMAGE_PREFIX@/@NAME@:latest}
    build: @PROJECTS_DIR@/@NAME@
    restart: unless-stopped
    ports:
      - "@PORT@:@CONTAINER_PORT@"
    env_file: .env
)";

// Built from the clone like the other stacks: the Dockerfile copies the
// site into nginx's image, and .dockerignore keeps .git, .env and the files
// that only build the image out of it. nginx reads no environment, so there
// is no env_file.
constexpr std::string_view kComposeStaticService = R"(  web:
    image: ${IMAGE:-@IMAGE_PREFIX@/@NAME@:latest}
    build: @PROJECTS_DIR@/@NAME@
    restart: unless-stopped
    ports:
      - "@PORT@:@CONTAINER_PORT@"
)";

constexpr std::string_view kDotEnvHeader = R"(# @NAME@ environment
# Copy to .env and fill in values

)";

constexpr std::string_view kCaddySnippet = R"(@SUBDOMAIN@ {
	reverse_proxy @PROXY_HOST@:@PORT@
}
)";

// ---- per stack type ------------------------------------------------------

constexpr std::array<FileTemplate, 4> kNodeFiles{{
    {"package.json", kNodePackageJSON},
    {"tsconfig.json", kNodeTsconfig},
    {"src/index.ts", kNodeIndex},
    {"Dockerfile", kNodeDockerfile},
}};
constexpr std::array<FileTemplate, 3> kPythonFiles{{
    {"requirements.txt", kPythonRequirements},
    {"app.py", kPythonApp},
    {"Dockerfile", kPythonDockerfile},
}};
constexpr std::array<FileTemplate, 3> kGoFiles{{
    {"go.mod", kGoMod},
    {"main.go", kGoMain},
    {"Dockerfile", kGoDockerfile},
}};
constexpr std::array<FileTemplate, 2> kStaticFiles{{
    {"index.html", kStaticHTML},
    {"Dockerfile", kStaticDockerfile},
}};

}  // namespace

constexpr std::array<StackType, 4> kStackTypes{{
    {"node", 3000, "node_modules/\ndist/\n.next/\n*.log\n", "", kNodeFiles, kComposeBuiltService,
     "PORT=3000\n# DATABASE_URL=\n# SECRET_KEY=\n"},
    {"python", 8000, "__pycache__/\n*.pyc\n.venv/\nvenv/\n*.egg-info/\ndist/\nbuild/\n", "",
     kPythonFiles, kComposeBuiltService, "PORT=8000\n# DATABASE_URL=\n# SECRET_KEY=\n"},
    {"go", 8080, "*.exe\n*.test\n*.out\n/vendor/\n", "", kGoFiles, kComposeBuiltService,
     "PORT=8080\n# DATABASE_URL=\n"},
    {"static", 80, "dist/\n.cache/\n", kStaticDockerignoreTail, kStaticFiles,
     kComposeStaticService, ""},
}};

std::string stackTypeNames() {
  std::string names;
  for (const StackType& type : kStackTypes) {
    if (!names.empty()) names += ", ";
    names += type.name;
  }
  return names;
}

const StackType* findStackType(std::string_view name) {
  const auto* it = std::ranges::find(kStackTypes, name, &StackType::name);
  return it == kStackTypes.end() ? nullptr : it;
}

std::string gitignoreFor(std::string_view stackType) {
  std::string text(kGitignoreBase);
  if (const StackType* texts = findStackType(stackType)) text += texts->gitignoreTail;
  return text;
}

std::string dockerignoreFor(std::string_view stackType) {
  std::string text(kDockerignoreBase);
  if (const StackType* texts = findStackType(stackType)) text += texts->dockerignoreTail;
  return text;
}

std::string nodePackageJSON(std::string_view name) {
  return fillTemplate(kNodePackageJSON, {{"@NAME@", name}});
}

std::string goMod(std::string_view name) { return fillTemplate(kGoMod, {{"@NAME@", name}}); }

std::string staticHTML(std::string_view name) { return fillTemplate(kStaticHTML, {{"@NAME@", name}}); }

std::vector<StarterFile> starterFiles(std::string_view name, std::string_view stackType) {
  std::vector<StarterFile> files;
  files.push_back({".gitignore", gitignoreFor(stackType)});
  files.push_back({"README.md", fillTemplate(kReadme, {{"@NAME@", name}})});
  files.push_back({".dockerignore", dockerignoreFor(stackType)});
  if (const StackType* texts = findStackType(stackType))
    for (const FileTemplate& file : texts->files)
      files.push_back({file.path, fillTemplate(file.text, {{"@NAME@", name}})});
  return files;
}

std::string dockerComposeTemplate(std::string_view name, std::string_view stackType,
                                  int64_t port, std::string_view projectsDir) {
  std::string text(kComposeHead);
  const StackType* type = findStackType(stackType);
  if (!type) return text;
  std::string hostPort = std::to_string(port);
  std::string containerPort = std::to_string(type->containerPort);
  text += fillTemplate(type->composeService,
               {{"@NAME@", name},
                {"@PROJECTS_DIR@", projectsDir},
                {"@IMAGE_PREFIX@", kDefaultImagePrefix},
                {"@PORT@", hostPort},
                {"@CONTAINER_PORT@", containerPort}});
  return text;
}

std::string dotEnvExample(std::string_view name, std::string_view stackType) {
  std::string text = fillTemplate(kDotEnvHeader, {{"@NAME@", name}});
  if (const StackType* texts = findStackType(stackType)) text += texts->dotEnvTail;
  return text;
}

std::string caddySnippet(std::string_view subdomain, std::string_view proxyHost, int64_t port) {
  std::string portText = std::to_string(port);
  return fillTemplate(kCaddySnippet,
              {{"@SUBDOMAIN@", subdomain}, {"@PROXY_HOST@", proxyHost}, {"@PORT@", portText}});
}

}  // namespace vesk::cmd
