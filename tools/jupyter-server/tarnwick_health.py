"""GET /api/health for the notebook server: 200 without a token, as the
shell's health probe expects."""
from tornado import web


class Health(web.RequestHandler):
    def get(self):
        self.set_header("Content-Type", "text/plain")
        self.finish("ok\n")


def load_jupyter_server_extension(app):
    app.web_app.add_handlers(".*$", [("/api/health", Health)])
